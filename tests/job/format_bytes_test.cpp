/*
 * Checks formatBytes on both sides of each unit limit: the unit follows from the exact count
 * before rounding, so 1048575 prints as 1024.0 KB and not as 1.0 MB.
 */
#include "job/format_bytes.h"

#include <gtest/gtest.h>

namespace kivpak {
namespace {

TEST(FormatBytes, UnitsAndBoundaries) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "-5 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5905580032, "5.50 GB"},
      {INT64_MAX, "8589934592.00 GB"},
  };
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(formatBytes(n), text) << n;
  }
}

}  // namespace
}  // namespace kivpak
