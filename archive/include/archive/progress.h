#pragma once
// What an extraction tells its caller while it runs: progress records, at
// most one every 110 ms except when a member is done, and the one error of a
// cancelled job.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "archive/cancelled.h"
#include "archive/error.h"

namespace kivpak {

// One progress report.
struct extractProgress {
  std::int64_t percent = 0;         // share of member data read, 0 to 100
  std::int64_t done = 0;            // members written and moved into place
  std::int64_t total = 0;           // members in the backup
  std::string current;              // the member concerned (backslash separators)
  std::int64_t processedBytes = 0;  // stored bytes read so far
  std::int64_t totalBytes = 0;      // stored bytes of all members
  // The job's report before its first member: current then holds a status
  // for people ("Ready to extract"), no member's name.
  bool ready = false;
};

// Receives reports on the extraction's thread; must be short and do its own
// locking. May be empty.
using progressFunc = std::function<void(extractProgress)>;

// A monotonic clock in nanoseconds.
using monotonicClock = std::function<std::int64_t()>;
std::int64_t steadyNanoseconds();

}  // namespace kivpak
