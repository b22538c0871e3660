/*
 * Splits a count of seconds into calendar day and time of day, then prints both at fixed width.
 */
#include "utc_time.h"

#include <chrono>
#include <cstdio>

namespace kivpak::cli {

std::string utcTime(std::int64_t seconds) {
  using namespace std::chrono;
  if (seconds == 0) {
    return "-";
  }
  constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01 00:00:00 UTC
  // Keeps the year within four digits: 253402300799 still prints as 9999-12-31 23:59:59.
  if (seconds < 0 || seconds >= kYear10000) {
    return std::to_string(seconds);
  }
  const sys_seconds instant{std::chrono::seconds{seconds}};
  // 90061 floors to 1970-01-02 and leaves 3661 seconds, or 01:01:01.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return out;
}

}  // namespace kivpak::cli
