#pragma once
// The texts only the command line shows.

#include <string_view>

namespace kivpak::msg {

inline constexpr std::string_view kMembersOk = "%d members OK";
inline constexpr std::string_view kStopped = "Stopped before the end.";
inline constexpr std::string_view kCannotWriteOutput = "Cannot write to standard output";

}  // namespace kivpak::msg
