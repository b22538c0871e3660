#pragma once
// The rate and the time left of the progress line, from the bytes read so far
// as the job reports them. The rate is taken over the last few seconds, so
// that a slow start (opening, a first large folder) does not weigh on it long.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kivpak::cli {

// What the line shows; each empty while there is not enough to say.
struct rateFigures {
  std::string rate;  // "12.3 MB/s"
  std::string left;  // "2:41 left", "1:02:03 left"
};

// The same as numbers, for programs; each empty while there is not enough
// to say.
struct rateNumbers {
  std::optional<std::int64_t> bytesPerSecond;
  std::optional<std::int64_t> secondsLeft;  // none, too, beyond 100 hours
};

class rateEstimate {
 public:
  // One report: the clock's reading in nanoseconds, the bytes read so far and
  // in all. Bytes fewer than the last report's start a new estimate.
  void add(std::int64_t nanoseconds, std::int64_t processedBytes, std::int64_t totalBytes);
  rateNumbers numbers() const;
  rateFigures figures() const;  // numbers() as the line shows them

 private:
  struct sample {
    std::int64_t nanoseconds;
    std::int64_t bytes;
  };
  std::deque<sample> samples_;  // oldest first, the last one the latest report
  std::int64_t totalBytes_ = 0;
};

// Whole seconds as "M:SS left", or "H:MM:SS left" from an hour on.
std::string timeLeftText(std::int64_t seconds);

}  // namespace kivpak::cli
