#include "rate_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivpak::cli {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

struct report {
  double seconds;
  std::int64_t bytes;
};

// Reports of one megabyte a second from `from` seconds to `to`, the first
// at `bytes`.
std::vector<report> steady(int from, int to, std::int64_t bytes) {
  std::vector<report> reports;
  for (int s = from; s <= to; ++s) {
    reports.push_back({static_cast<double>(s), bytes + (s - from) * kMiB});
  }
  return reports;
}

TEST(RateEstimate, RateAndTimeLeftFromTheLatestReports) {
  struct row {
    const char* what;
    std::vector<report> reports;
    std::int64_t total;
    const char* rate;
    const char* left;
  };
  std::vector<report> slowStart{{0, 0}, {30, 0}};
  for (const report& r : steady(31, 45, 0)) {
    slowStart.push_back(r);
  }
  std::vector<report> stalled = steady(0, 5, 0);
  for (int s = 6; s <= 20; ++s) {
    stalled.push_back({static_cast<double>(s), 5 * kMiB});
  }
  const row rows[] = {
      {"one report", {{0, 0}}, 10 * kMiB, "", ""},
      {"under a second", {{0, 0}, {0.5, kMiB / 2}, {0.99, kMiB}}, 10 * kMiB, "", ""},
      {"a second", {{0, 0}, {1, kMiB}}, 10 * kMiB, "1.0 MB/s", "0:09 left"},
      {"steady", steady(0, 2, 0), 10 * kMiB, "1.0 MB/s", "0:08 left"},
      // Thirty seconds without a byte, then a megabyte a second: the rate is
      // the recent one, not a third of it.
      {"slow start", slowStart, 14 * kMiB + 161 * kMiB, "1.0 MB/s", "2:41 left"},
      // Faster lately: only the last ten seconds count.
      {"faster lately",
       [] {
         std::vector<report> r{{0, 0}, {20, kMiB}};
         for (const report& s : steady(21, 31, 2 * kMiB)) {
           r.push_back({s.seconds, 2 * kMiB + (s.bytes - 2 * kMiB) * 3});
         }
         return r;
       }(),
       98 * kMiB, "3.0 MB/s", "0:22 left"},
      {"stalled", stalled, 10 * kMiB, "0 B/s", ""},
      {"one byte left", {{0, 0}, {2, 2 * kMiB}}, 2 * kMiB + 1, "1.0 MB/s", "0:01 left"},
      {"all read", {{0, 0}, {2, 2 * kMiB}}, 2 * kMiB, "1.0 MB/s", ""},
      {"hours", {{0, 0}, {1, 1024}}, 1024 + 3723 * 1024, "1.0 KB/s", "1:02:03 left"},
      {"beyond a hundred hours", {{0, 0}, {1, 1}}, 400'000, "1 B/s", ""},
      // A burst of members done within milliseconds keeps the start.
      {"burst",
       {{0, 0}, {0.997, kMiB - 3000}, {0.998, kMiB - 2000}, {0.999, kMiB - 1000}, {1, kMiB}},
       3 * kMiB,
       "1.0 MB/s",
       "0:02 left"},
      // Fewer bytes than before: a new pass, estimated afresh.
      {"new pass", {{0, 0}, {5, 5 * kMiB}, {5.5, kMiB}}, 10 * kMiB, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rateEstimate estimate;
    for (const report& p : r.reports) {
      estimate.add(static_cast<std::int64_t>(p.seconds * 1e9), p.bytes, r.total);
    }
    const rateFigures shown = estimate.figures();
    EXPECT_EQ(shown.rate, r.rate);
    EXPECT_EQ(shown.left, r.left);
  }
}

TEST(RateEstimate, TimeLeftReadsAsAClock) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "0:00 left"},         {59, "0:59 left"},          {161, "2:41 left"},
      {3599, "59:59 left"},     {3600, "1:00:00 left"},     {3723, "1:02:03 left"},
      {36000, "10:00:00 left"}, {360000, "100:00:00 left"},
  };
  for (const auto& [seconds, shown] : rows) {
    EXPECT_EQ(timeLeftText(seconds), shown) << seconds;
  }
}

}  // namespace
}  // namespace kivpak::cli
