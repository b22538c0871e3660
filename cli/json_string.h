#pragma once

#include <string>
#include <string_view>

namespace kivpak::cli {

// The text as a JSON string, its invalid bytes replaced by U+FFFD. What the
// table escapes is escaped here too, as "\u009b" where JSON has no shorter
// escape: JSON is often read on a terminal.
std::string jsonString(std::string_view s);

}  // namespace kivpak::cli
