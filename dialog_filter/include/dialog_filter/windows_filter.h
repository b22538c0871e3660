#pragma once
// The file picker's filter list: strings one after another, each closed by a
// NUL unit, and one more NUL closing the list.

#include <string>
#include <vector>

namespace kivpak {

// Each string in UTF-16 (characters beyond U+FFFF as surrogate pairs, invalid
// UTF-8 as U+FFFD) followed by one NUL; then one more NUL. Pairing
// descriptions with patterns is the caller's affair. Pure; any thread.
std::u16string windowsFilter(const std::vector<std::string>& strings);

}  // namespace kivpak
