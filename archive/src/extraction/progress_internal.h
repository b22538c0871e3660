#pragma once
// Progress accounting inside the core: a byte source that counts and checks
// for cancellation before every read, and a reporter that builds the records
// of archive/progress.h. Everything here runs on the thread that reports;
// only the stop token is shared with the thread that cancels.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/scanner.h"
#include "support/byte_source.h"

namespace kivpak {

// A byte source over another that, before every read, checks the stop token
// (failing with errCancelled, reading nothing), and after every read that
// reached its input adds the bytes to the shared counter and calls the hook.
class countReader final : public byteSource {
 public:
  countReader(byteSource& input, std::stop_token ctx, std::int64_t& processed,
              std::function<void()> progress)
      : input_(input),
        ctx_(std::move(ctx)),
        processed_(processed),
        progress_(std::move(progress)) {}

  readResult read(std::span<char> buffer) override;

 private:
  byteSource& input_;
  std::stop_token ctx_;
  std::int64_t& processed_;
  std::function<void()> progress_;
};

// Builds reports from the extraction's counters and passes at most one every
// 110 ms to the callback; forced reports always pass and restart the interval.
class throttledReporter {
 public:
  static constexpr std::int64_t kIntervalNs = 110'000'000;

  throttledReporter(progressFunc callback, const archiveInfo& info, const std::int64_t& processed,
                    monotonicClock clock = steadyNanoseconds)
      : callback_(std::move(callback)),
        info_(info),
        processed_(processed),
        clock_(std::move(clock)) {}

  void report(std::string_view current, bool forced);
  // Counts one more member written completely.
  void countWritten() { ++written_; }
  // Counts one more member done without being written (left as it was).
  void countSettled() { ++settled_; }
  std::int64_t written() const { return written_; }

 private:
  progressFunc callback_;
  const archiveInfo& info_;
  const std::int64_t& processed_;
  monotonicClock clock_;
  std::int64_t written_ = 0;
  std::int64_t settled_ = 0;
  std::int64_t lastReport_ = 0;
  bool reported_ = false;
};

}  // namespace kivpak
