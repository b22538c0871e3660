#pragma once
// How a progress report reads for people.

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/progress.h"

namespace kivpak {

// The report filled into format, whose fields are the files done and in all,
// the bytes read and in all, and the percentage: by default the window's
// "%d of %d files  |  %s av %s  |  %d %%".
std::string detailLine(const extractProgress& progress, std::string_view format);
std::string detailLine(const extractProgress& progress);

// A member name for a status line: "/" between folders, invalid UTF-8 shown
// as U+FFFD, and a name longer than limit characters cut to "…" followed by
// its last limit - 2 characters.
std::string shownName(std::string_view name, std::size_t limit = 82);

}  // namespace kivpak
