#pragma once
// The name a member's file is written under until it is complete.

#include <string>
#include <string_view>

#include "archive/path.h"

namespace kivpak {

// How often a short temporary name is tried before the member fails.
inline constexpr unsigned kTemporaryNameAttempts = 100;

// The member's name with kTemporarySuffix when that fits in one name of the
// file system (style tells how it counts); otherwise a short name of its own,
// ".kivpak-tmp-N" with N from attempt, to be created exclusively and tried
// again with the next attempt when taken. suffixed tells which one it is.
std::string temporaryName(std::string_view name, unsigned attempt, pathStyle style, bool& suffixed);

}  // namespace kivpak
