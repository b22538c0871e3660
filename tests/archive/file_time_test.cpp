#include "fs/file_time.h"

#include <gtest/gtest.h>

namespace kivpak::fs {
namespace {

struct ticksCase {
  std::int64_t seconds;
  std::optional<std::uint64_t> ticks;
};

// A 12-digit time field reaches past what FILETIME holds; the conversion once
// overflowed signed arithmetic there.
TEST(FileTimeTicks, CheckedAtBothEnds) {
  const ticksCase cases[] = {
      {0, 116444736000000000u},
      {1700000000, 133444736000000000u},
      {-11644473600, 0u},
      {-11644473601, std::nullopt},
      {910692730085, 9223372036850000000u},
      {910692730086, std::nullopt},
      {999999999999, std::nullopt},
      {INT64_MAX, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const ticksCase& c : cases) {
    EXPECT_EQ(fileTimeTicks(c.seconds), c.ticks) << c.seconds;
  }
}

// A time with a fraction of a second counts as the whole second before it,
// also before 1970.
TEST(FileTimeTicks, BackToSecondsRoundsDown) {
  constexpr std::uint64_t kEpoch = 116444736000000000u;
  EXPECT_EQ(secondsOfTicks(kEpoch), 0);
  EXPECT_EQ(secondsOfTicks(kEpoch + 9999999), 0);
  EXPECT_EQ(secondsOfTicks(kEpoch - 1), -1);
  EXPECT_EQ(secondsOfTicks(0), -11644473600);
  EXPECT_EQ(secondsOfTicks(133444736000000000u), 1700000000);
}

}  // namespace
}  // namespace kivpak::fs
