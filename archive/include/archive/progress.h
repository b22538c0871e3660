#pragma once
// Progress accounting of one extraction: a byte source that counts and checks
// for cancellation before every read, and a reporter that hands progress
// records to the caller at most once every 110 ms, except when forced.
// Everything here runs on the extraction's own thread; only the stop token is
// shared with the thread that cancels.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// The one error every cancelled extraction ends with, recognised by identity
// (Error::is), never by its text "Extraction was cancelled".
const Error& errCancelled();

// The result of one read: the bytes placed in the buffer and an error, both
// possibly at once. No bytes and no error means the end of the data.
struct readResult {
  std::size_t count = 0;
  Error error;
};

// Something to read bytes from, a buffer at a time.
class byteSource {
 public:
  virtual ~byteSource() = default;
  // Reads at most buffer.size() bytes (buffer is never empty).
  virtual readResult read(std::span<char> buffer) = 0;
};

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

// One progress report.
struct extractProgress {
  std::int64_t percent = 0;         // share of member data read, 0 to 100
  std::int64_t done = 0;            // members written and moved into place
  std::int64_t total = 0;           // members in the backup
  std::string current;              // the member concerned (backslash separators)
  std::int64_t processedBytes = 0;  // stored bytes read so far
  std::int64_t totalBytes = 0;      // stored bytes of all members
};

// Receives reports on the extraction's thread; must be short and do its own
// locking. May be empty.
using progressFunc = std::function<void(extractProgress)>;

// A monotonic clock in nanoseconds.
using monotonicClock = std::function<std::int64_t()>;
std::int64_t steadyNanoseconds();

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
  std::int64_t written() const { return written_; }

 private:
  progressFunc callback_;
  const archiveInfo& info_;
  const std::int64_t& processed_;
  monotonicClock clock_;
  std::int64_t written_ = 0;
  std::int64_t lastReport_ = 0;
  bool reported_ = false;
};

}  // namespace kivpak
