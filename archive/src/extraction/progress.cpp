/*
 * Counts the bytes drawn from a source and turns that count into throttled progress records; the
 * reader advances the shared counter and the reporter only reads it.
 */
#include "extraction/progress_internal.h"

#include <chrono>

#include "archive/cancelled.h"

namespace kivpak {

readResult countReader::read(std::span<char> buffer) {
  if (ctx_.stop_requested()) {
    return {0, errCancelled()};
  }
  readResult result = input_.read(buffer);
  processed_ += static_cast<std::int64_t>(result.count);
  if (progress_) {
    progress_();
  }
  return result;
}

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void throttledReporter::report(std::string_view current, bool forced) {
  if (!callback_) {
    return;
  }
  const std::int64_t now = clock_();
  // Without reported_, a clock that starts near zero, say at 50 ms, would hold back the first
  // report, as lastReport_ begins at 0.
  if (!forced && reported_ && now - lastReport_ < kIntervalNs) {
    return;
  }
  lastReport_ = now;
  reported_ = true;
  std::int64_t percent = 0;
  if (info_.bytes > 0) {
    // Rounded down: 2 of 3 bytes give 66.
    percent = processed_ * 100 / info_.bytes;
    if (percent > 100) {
      percent = 100;
    }
  }
  callback_(extractProgress{percent, written_ + settled_,
                            static_cast<std::int64_t>(info_.entries.size()), std::string(current),
                            processed_, info_.bytes});
}

}  // namespace kivpak
