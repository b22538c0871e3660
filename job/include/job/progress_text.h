#pragma once
// How a progress report reads for people.

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/progress.h"

namespace kivpak {

// "%d of %d files  |  %s av %s  |  %d %%" for the report.
std::string detailLine(const extractProgress& progress);

// A member name for a status line: "/" between folders, invalid UTF-8 shown
// as U+FFFD, and a name longer than limit characters cut to "…" followed by
// its last limit - 2 characters.
std::string shownName(std::string_view name, std::size_t limit = 82);

}  // namespace kivpak
