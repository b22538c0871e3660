/*
 * Builds a member's temporary name, measuring it with the suffix already on: exactly
 * kMaxNameLength still fits, anything longer takes the short name.
 */
#include "extraction/temporary_name.h"

namespace kivpak {

std::string temporaryName(std::string_view name, unsigned shortNumber, pathStyle style,
                          bool& suffixed) {
  std::string full = std::string(name) + std::string(kTemporarySuffix);
  suffixed = nameLength(full, style) <= kMaxNameLength;
  if (suffixed) {
    return full;
  }
  return std::string(kTemporarySuffix) + "-" + std::to_string(shortNumber);
}

}  // namespace kivpak
