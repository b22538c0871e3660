/*
 * Indexes a backup's members for a view, several at a time. The threads claim members from a
 * shared counter and leave each result in that member's own slot, while one reporter merges their
 * counts into throttled progress. Once they have ended, the calling thread alone joins the slots
 * in archive order, reading a failed member again to word its error.
 */
#include "first_pass.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "archive/messages.h"
#include "archive/progress.h"
#include "archive/read_members.h"
#include "archive/worker_pool.h"

namespace kivpak::mount {
namespace {

class nothingSink final : public byteSink {
 public:
  Error write(std::span<const char>) override { return {}; }
};

// Extraction's own words for a member that failed to index: its decoders
// read it again. Should they find nothing wrong, the index's reason stands.
// In a salvage, the member's own reason, as a salvage names a loss.
Error refusal(const backupFile& backup, const archiveInfo& info, const archiveEntry& entry,
              const Error& indexed, const std::stop_token& cancel, bool salvage) {
  nothingSink sink;
  const archiveEntry* members[] = {&entry};
  Error lost;
  // A salvage's loss arrives through the callback and not as the returned error, so both are
  // looked at, the returned one first.
  const Error read =
      readMembers(cancel, backup, &info, members, sink, 1, readOrder::kept, {}, steadyNanoseconds,
                  salvage ? lostFunc([&lost](const archiveEntry&, const Error& why) { lost = why; })
                          : lostFunc());
  if (read || lost) {
    return read ? read : lost;
  }
  return salvage ? indexed : fail(kivpak::msg::kErrorExtracting, {entry.name, indexed.message()});
}

// Reports from the threads of the pass, one at a time, throttled.
class passReporter {
 public:
  passReporter(const progressFunc& onProgress, const archiveInfo& info)
      : onProgress_(onProgress), info_(info) {}

  void read(std::int64_t bytes) {
    processed_ += bytes;
    report(nullptr, false);
  }
  void done(const archiveEntry& entry) {
    ++done_;
    report(&entry, done_.load() == static_cast<std::int64_t>(info_.entries.size()));
  }

 private:
  void report(const archiveEntry* entry, bool forced) {
    if (!onProgress_) {
      return;
    }
    // Held through the callback as well, so its calls never overlap; a slow one holds up the other
    // threads at their next report.
    const std::lock_guard lock(mu_);
    const std::int64_t now = steadyNanoseconds();
    // A report dropped here loses nothing: the counts are running totals, and the next one carries
    // them.
    if (!forced && now - last_ < kIntervalNs) {
      return;
    }
    last_ = now;
    extractProgress p;
    p.total = static_cast<std::int64_t>(info_.entries.size());
    p.done = done_;
    p.totalBytes = info_.bytes;
    p.processedBytes = std::min(processed_.load(), info_.bytes);
    // With 150 of 400 bytes read this gives 37; a backup of no bytes counts as 100, which also
    // avoids dividing by zero.
    p.percent = info_.bytes > 0 ? p.processedBytes * 100 / info_.bytes : 100;
    if (entry != nullptr) {
      current_ = entry->name;
    }
    p.current = current_;
    onProgress_(std::move(p));
  }

  static constexpr std::int64_t kIntervalNs = 110'000'000;
  const progressFunc& onProgress_;
  const archiveInfo& info_;
  std::atomic<std::int64_t> processed_{0};
  std::atomic<std::int64_t> done_{0};
  std::mutex mu_;
  std::int64_t last_ = 0;
  std::string current_;
};

}  // namespace

// Whether onLost is set decides the mode: without it the first failure ends the pass, with it each
// lost member is passed on and the rest go on.
Result<firstPass> indexMembers(const backupFile& backup, const archiveInfo& info,
                               const std::string& compression, unsigned jobs,
                               std::stop_token cancel, const progressFunc& onProgress,
                               const std::function<void(std::size_t, const Error&)>& onLost) {
  passReporter reporter(onProgress, info);
  const std::function<void(std::int64_t)> onRead = [&reporter](std::int64_t n) {
    reporter.read(n);
  };
  const std::size_t count = info.entries.size();
  std::vector<std::optional<Result<memberIndexed>>> results(count);
  std::atomic<std::size_t> next{0};
  // Past the first failure nothing more is started (outside a salvage):
  // members before it are all indexed, so it is the first in archive order.
  std::atomic<std::size_t> firstFailure{count};
  const auto work = [&] {
    while (true) {
      const std::size_t i = next++;
      if (i >= count || i > firstFailure.load() || cancel.stop_requested()) {
        return;
      }
      const archiveEntry& entry = info.entries[i];
      Result<memberCoding> coding = memberCodingOf(backup, entry, compression);
      Result<memberIndexed> indexed =
          coding.ok() ? indexMember(backup, entry, coding.value(), cancel, onRead)
                      : Result<memberIndexed>(coding.error());
      if (!indexed.ok() && !onLost) {
        // Lowers firstFailure to the smallest failing number. If 7 fails and then 4, it goes from
        // count to 7 to 4; in the other order 7 finds 4 there and leaves it. A failed exchange
        // reloads seen.
        std::size_t seen = firstFailure.load();
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
      }
      if (coding.ok() && coding.value() == memberCoding::stored) {
        reporter.read(entry.length);
      }
      reporter.done(entry);
      // Needs no lock: the counter gives each number out once, and the vector never grows.
      results[i].emplace(std::move(indexed));
    }
  };
  {
    // As many threads as the system gives: this one works alone where it
    // gives none.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, jobs), count));
    workerPool helpers(n - 1);
    for (unsigned t = 0; t < helpers.size(); ++t) {
      helpers.run(work);
    }
    work();
  }
  // Must come before the slots are read: a cancelled pass leaves some of them empty.
  if (cancel.stop_requested()) {
    return errCancelled();
  }
  firstPass pass;
  for (std::size_t i = 0; i < count; ++i) {
    // Filled whenever it is reached: numbers are claimed in order, and outside a salvage the loop
    // returns at the first failure, before any slot that was skipped.
    Result<memberIndexed>& result = *results[i];
    if (!result.ok()) {
      const Error why =
          refusal(backup, info, info.entries[i], result.error(), cancel, bool(onLost));
      if (!onLost) {
        return why;
      }
      onLost(i, why);
      // An empty entry holds the lost member's place, so that later members keep their archive
      // positions.
      appendMember(pass.index, pass.windows, memberIndexed{});
      continue;
    }
    appendMember(pass.index, pass.windows, std::move(result).value());
  }
  return pass;
}

}  // namespace kivpak::mount
