#pragma once

#include <cstdint>
#include <string>

namespace kivpak {

// A byte count for people: "%d B" below 1 KiB, then "%.1f KB", "%.1f MB" and
// "%.2f GB" in binary units, each boundary in the larger unit. The decimal
// separator is a point whatever the locale. Pure; any thread.
std::string formatBytes(std::int64_t n);

}  // namespace kivpak
