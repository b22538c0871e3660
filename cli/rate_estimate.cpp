#include "rate_estimate.h"

#include <cmath>

#include "archive/error.h"
#include "job/format_bytes.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// The rate is the average over this much of the latest reports.
constexpr std::int64_t kWindow = 10 * kSecond;
// Less than this says too little to be worth showing.
constexpr std::int64_t kLeast = kSecond;
// Reports closer together than this replace each other: a burst of small
// members reports each one, and the window needs no more than its shape.
constexpr std::int64_t kSpacing = kSecond / 10;
// A time left beyond this says nothing more than that the job is slow.
constexpr std::int64_t kLongestLeft = 100 * 3600;

}  // namespace

void rateEstimate::add(std::int64_t nanoseconds, std::int64_t processedBytes,
                       std::int64_t totalBytes) {
  if (!samples_.empty() && processedBytes < samples_.back().bytes) {
    samples_.clear();
  }
  totalBytes_ = totalBytes;
  // The latest report always counts; the one before it stays only when far
  // enough from the one before that.
  if (samples_.size() >= 2 &&
      samples_.back().nanoseconds - samples_[samples_.size() - 2].nanoseconds < kSpacing) {
    samples_.pop_back();
  }
  samples_.push_back({nanoseconds, processedBytes});
  // The oldest kept is the latest at least a window old, so that the span
  // covers a whole window once the job has run that long.
  while (samples_.size() >= 3 && nanoseconds - samples_[1].nanoseconds >= kWindow) {
    samples_.pop_front();
  }
}

rateNumbers rateEstimate::numbers() const {
  if (samples_.size() < 2) {
    return {};
  }
  const sample& first = samples_.front();
  const sample& last = samples_.back();
  const std::int64_t span = last.nanoseconds - first.nanoseconds;
  if (span < kLeast) {
    return {};
  }
  const double perSecond = static_cast<double>(last.bytes - first.bytes) *
                           static_cast<double>(kSecond) / static_cast<double>(span);
  rateNumbers found;
  found.bytesPerSecond = std::llround(perSecond);
  const std::int64_t remaining = totalBytes_ - last.bytes;
  if (remaining > 0 && perSecond > 0) {
    const double seconds = std::ceil(static_cast<double>(remaining) / perSecond);
    if (seconds <= static_cast<double>(kLongestLeft)) {
      found.secondsLeft = static_cast<std::int64_t>(seconds);
    }
  }
  return found;
}

rateFigures rateEstimate::figures() const {
  const rateNumbers found = numbers();
  rateFigures shown;
  if (found.bytesPerSecond) {
    shown.rate = fill(msg::kProgressRate, {formatBytes(*found.bytesPerSecond)});
  }
  if (found.secondsLeft) {
    shown.left = timeLeftText(*found.secondsLeft);
  }
  return shown;
}

std::string timeLeftText(std::int64_t seconds) {
  const auto twoDigits = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::string clock =
      hours > 0 ? std::to_string(hours) + ":" + twoDigits(minutes) : std::to_string(minutes);
  return fill(msg::kProgressLeft, {clock + ":" + twoDigits(seconds % 60)});
}

}  // namespace kivpak::cli
