#pragma once
// Seconds since 1970 as Windows FILETIME ticks. Pure and portable, so the
// arithmetic is checked on every platform.

#include <cstdint>
#include <optional>

namespace kivpak::fs {

inline constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
inline constexpr std::int64_t kTicksPerSecond = 10000000;

// FILETIME counts 100 ns intervals since 1601-01-01 00:00:00 UTC, and the
// file-time calls take values up to INT64_MAX. Nothing for a time before
// 1601 or past that limit (in the year 30,828).
constexpr std::optional<std::uint64_t> fileTimeTicks(std::int64_t unixSeconds) {
  constexpr std::int64_t kMaxSeconds = INT64_MAX / kTicksPerSecond - kEpochDifference;
  if (unixSeconds < -kEpochDifference || unixSeconds > kMaxSeconds) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>((unixSeconds + kEpochDifference) * kTicksPerSecond);
}

// FILETIME ticks as whole seconds since 1970, rounded down.
constexpr std::int64_t secondsOfTicks(std::uint64_t ticks) {
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
}

}  // namespace kivpak::fs
