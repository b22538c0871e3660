#pragma once

#include <cstdint>
#include <string>

namespace kivpak::cli {

// "YYYY-MM-DD HH:MM:SS" in UTC for seconds since 1970; "-" for 0 (no time
// recorded); the plain number of seconds past the year 9999.
std::string utcTime(std::int64_t seconds);

}  // namespace kivpak::cli
