#pragma once
// Which reparse points are links. Pure and portable, so the rule is checked
// on every platform.

#include <cstdint>

namespace kivpak::fs {

// Only reparse points that redirect a name to another one (symbolic links,
// junctions, mount points: the name-surrogate bit of the tag) are links. The
// others, such as the placeholders of cloud sync clients or deduplicated
// files, are ordinary files and folders.
constexpr bool redirectsName(std::uint32_t reparseTag) {
  return (reparseTag & 0x20000000u) != 0;
}

}  // namespace kivpak::fs
