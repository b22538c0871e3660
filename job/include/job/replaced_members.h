#pragma once
// Members that took the place of an earlier one: the same name, or, where
// the destination's file system ignores case, the same name in other case.
// The later member's file is the one that stays, as one at a time leaves it.

#include <span>
#include <string>
#include <vector>

#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// The names of the members of placed (in archive order, all of them put into
// place below destination) that replaced an earlier one, in archive order.
// Names that differ only in case are found by the core's case rule, and the
// file system decides whether they are one file.
Result<std::vector<std::string>> replacedMembers(std::span<const archiveEntry* const> placed,
                                                 const std::string& destination);

}  // namespace kivpak
