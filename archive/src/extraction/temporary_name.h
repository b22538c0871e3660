#pragma once
// The name a member's file is written under until it is complete.

#include <string>
#include <string_view>

#include "archive/path.h"

namespace kivpak {

// Each member is written to its final name plus this suffix, then renamed;
// where that name would be too long, to a short name of its own.
inline constexpr std::string_view kTemporarySuffix = ".kivpak-tmp";

// The member's name with kTemporarySuffix when that fits in one name of the
// file system (style tells how it counts); otherwise the short name
// ".kivpak-tmp-N", N being the job's next short number: one job never draws
// the same N twice, so short names never run out however many members wait.
// A short name is created exclusively and drawn again when taken. suffixed
// tells which one it is.
std::string temporaryName(std::string_view name, unsigned shortNumber, pathStyle style,
                          bool& suffixed);

}  // namespace kivpak
