#pragma once
// The objects of "--progress json", one a line on standard error, for a
// program that follows a command: progress, messages and the result. Their
// keys are a stable interface, documented in the help.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "archive/progress.h"
#include "rate_estimate.h"

namespace kivpak::cli {

// One count of the result object: the human summary's figure by a
// lowerCamelCase name.
struct resultCount {
  std::string_view key;
  std::int64_t value;
};

// {"done":…,"total":…,"bytes":…,"totalBytes":…,"rate":…,"secondsLeft":…,
// "current":…}: rate and secondsLeft null when unknown, current the member's
// name as "list --json" gives it, "" before the first member.
std::string progressObject(const extractProgress& progress, const rateNumbers& rate);

// {"warning":…} or {"error":…}: text is the message as the human form shows
// it, after "kivpak: ".
std::string warningObject(std::string_view text);
std::string errorObject(std::string_view text);

// {"result":"ok"|"failed"|"cancelled","exit":…, then the counts in order}.
std::string resultObject(std::string_view result, int status, std::span<const resultCount> counts);

// Writes progress objects for the reports it is given, at most four a
// second: the first at once, each later one only when a quarter of a second
// has passed since the last written. Every report feeds the rate estimate.
class progressJson {
 public:
  explicit progressJson(std::ostream& out, monotonicClock clock = steadyNanoseconds);
  void write(const extractProgress& progress);

 private:
  std::ostream& out_;
  monotonicClock clock_;
  rateEstimate rate_;
  bool written_ = false;
  std::int64_t lastWritten_ = 0;  // the clock's reading at the last object
};

}  // namespace kivpak::cli
