#pragma once
// The one loop over members, for every mode: members are written on worker
// threads (inline when there is one job) and taken in archive order on the
// calling thread, which alone reports progress. Extraction, cat and test
// differ only in their steps.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "archive/error.h"
#include "archive/messages.h"
#include "archive/scanner.h"
#include "archive/threads.h"
#include "archive/worker_pool.h"
#include "extraction/folder_gates.h"
#include "extraction/member_writer.h"
#include "extraction/progress_internal.h"

namespace kivpak {

template <class Written>
struct memberSteps {
  // Writes member index; stop ends it early. drawn counts the stored bytes it
  // reads, and onRead runs after each read. Any thread. Errors come as the
  // job reports them.
  std::function<Result<Written>(std::size_t index, const std::stop_token& stop, std::int64_t& drawn,
                                const std::function<void()>& onRead)>
      write;
  // Takes a written member, in archive order.
  std::function<Error(std::size_t index, Written written)> take;
  // Whether member index may start now; when it may, it counts as started.
  // Empty: always.
  std::function<bool(std::size_t index)> claim;
  // Puts every member taken so far into place, for a member that may not
  // start before. Empty: nothing waits.
  std::function<Error()> settle;
  // Runs while a member is being written: what is due goes into place on
  // time. Empty: nothing.
  std::function<Error()> tick;
  // Whether member index asks for no work (a file a restore leaves as it
  // is): such members are written on the calling thread, as handing them to
  // a worker and waiting for it costs far more than they do. Empty: none.
  std::function<bool(std::size_t index)> quick;
  // The folder member index makes its file in ("" at the top): runs of
  // small members, mostly the making of their files, go a few to a folder
  // at a time (folderGates). Empty: members make no files.
  std::function<std::string_view(std::size_t index)> folder;
};

struct pipelineEnd {
  Error error;         // none when every member was taken
  std::size_t at = 0;  // the member the job ended at: the failing one, or the next not taken
};

// Small members go to a worker in runs, so that handing them over and
// waiting for them costs once a run and not once a member: a run ends at
// this many members or stored bytes, and a member of more bytes goes alone.
inline constexpr std::size_t kRunMembers = 16;
inline constexpr std::int64_t kRunBytes = 256 << 10;

// Members started per worker, two runs' worth: while the oldest is still
// being written or taken, the workers go on with later ones instead of
// waiting for it.
inline constexpr std::size_t kAheadPerJob = 2 * kRunMembers;

// Runs steps over members with jobs workers. The first failure in archive
// order ends the job: members written ahead of it are dropped (their Written
// destroyed), never taken. A cancelled ctx ends it with errCancelled().
// processed is the stored bytes read so far, for reporter.
template <class Written>
pipelineEnd runMembers(std::span<const archiveEntry* const> members, unsigned jobs,
                       const std::stop_token& ctx, throttledReporter& reporter,
                       std::int64_t& processed, const memberSteps<Written>& steps) {
  // Consecutive members written one after another on one worker (on this
  // thread with one job), ready together. Written only by the worker until
  // ready, read only by this thread after.
  struct run {
    std::size_t first = 0;
    std::vector<std::optional<Result<Written>>> results;  // empty after a failure
    std::vector<std::int64_t> drawnEach;
    std::atomic<std::int64_t> drawn{0};  // by the whole run so far
    std::promise<void> ready;
  };
  struct inFlight {
    std::shared_ptr<run> work;
    std::future<void> ready;      // none when written on this thread
    std::size_t next = 0;         // the run's next member to take
    std::int64_t takenDrawn = 0;  // stored bytes of the run's members taken
  };
  std::stop_source workStop;  // on cancel, once a member failed, or once a tick failed
  const std::stop_callback linked(ctx, [&workStop] { workStop.request_stop(); });
  std::deque<inFlight> running;
  std::size_t membersRunning = 0;
  std::int64_t finished = 0;  // stored bytes of the members taken
  Error tickFailed;
  // Fewer threads than asked for, or none, when the system is short of them:
  // the work goes on with those it gave, or on this thread alone.
  folderGates gates;  // outlives the pool, whose tasks use it
  std::optional<workerPool> pool;
  if (jobs > 1) {
    pool.emplace(jobs);
    if (pool->size() == 0) {
      pool.reset();
    }
  }

  const auto tick = [&]() -> Error {
    if (steps.tick && !tickFailed) {
      tickFailed = steps.tick();
    }
    return tickFailed;
  };
  const auto publish = [&](std::size_t index, bool forced) {
    processed = finished;
    for (const inFlight& r : running) {
      processed += r.work->drawn.load(std::memory_order_relaxed) - r.takenDrawn;
    }
    reporter.report(members[index]->name, forced);
  };
  // Whatever writing a member throws (memory running out, above all) is that
  // member's failure.
  const auto write = [&steps, &ctx, members](std::size_t index, const std::stop_token& stop,
                                             std::int64_t& read,
                                             const std::function<void()>& onRead) {
    try {
      faults::allocationPoint();
      return steps.write(index, stop, read, onRead);
    } catch (...) {
      faults::allocationPoint();  // the failure's own words need memory too
      return Result<Written>(memberFailure(ctx, *members[index], caughtError()));
    }
  };
  // Writes a run's members in turn, up to the first that fails: those after
  // it would never be taken. Memory that runs out even for a failure's words
  // leaves that member without a result, and the run is ready all the same:
  // the job would otherwise wait for it for ever.
  const auto writeRun = [&write](run& work, const std::stop_token& token,
                                 const std::function<void(std::int64_t)>& progress, bool onWorker) {
    std::int64_t before = 0;
    try {
      for (std::size_t i = 0; i < work.results.size(); ++i) {
        std::int64_t read = 0;
        const std::function<void()> onRead = [&] { progress(before + read); };
        work.results[i].emplace(write(work.first + i, token, read, onRead));
        work.drawnEach[i] = read;
        before += read;
        work.drawn.store(before, std::memory_order_relaxed);
        if (!work.results[i]->ok()) {
          break;
        }
      }
    } catch (...) {
    }
    if (onWorker) {
      work.ready.set_value();
    }
  };
  const auto start = [&](std::size_t first, std::size_t count, bool here) {
    for (std::size_t i = 0; i < count; ++i) {
      faults::allocationPoint();  // one a member, run or not
    }
    auto work = std::make_shared<run>();
    work->first = first;
    work->results.resize(count);
    work->drawnEach.resize(count, 0);
    if (here) {
      // Ready once written: nothing to wait for (no future, whose every
      // result costs a call to the system).
      writeRun(
          *work, workStop.get_token(),
          [&](std::int64_t read) {
            processed = finished + read;
            if (tick()) {
              workStop.request_stop();
            }
            reporter.report(members[first]->name, false);
          },
          false);
      running.push_back({std::move(work), {}});
      membersRunning += count;
      return;
    }
    // Small members are mostly the making of their files: their runs go
    // into a folder a few at a time, in the order started.
    std::int64_t bytes = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      bytes += members[i]->length;
    }
    std::shared_ptr<folderGates::pass> place;
    if (steps.folder && bytes <= kRunBytes) {
      place = std::make_shared<folderGates::pass>(gates.line(steps.folder(first)));
    }
    std::function<void()> task = [&writeRun, work, place, token = workStop.get_token()]() mutable {
      if (place) {
        place->goIn();
      }
      writeRun(
          *work, token,
          [&work](std::int64_t read) { work->drawn.store(read, std::memory_order_relaxed); }, true);
      place.reset();
    };
    std::future<void> ready = work->ready.get_future();
    // Queued only once it is waited for, and waited for only once queued.
    running.push_back({work, std::move(ready)});
    membersRunning += count;
    try {
      pool->run(std::move(task));
    } catch (...) {
      running.pop_back();
      membersRunning -= count;
      throw;
    }
  };
  // Stops the workers and drops what they wrote.
  const auto end = [&](Error error, std::size_t at) -> pipelineEnd {
    workStop.request_stop();
    for (inFlight& r : running) {
      if (r.ready.valid()) {
        r.ready.wait();
      }
    }
    running.clear();
    return {std::move(error), at};
  };

  // Members started ahead, for the threads there are, in runs.
  const std::size_t ahead = pool ? kAheadPerJob * pool->size() : 1;
  const std::size_t runLength = pool ? kRunMembers : 1;
  std::size_t next = 0;
  std::optional<std::size_t> taking;  // the member being taken
  try {
    while (true) {
      // A run starts once a whole one fits: started as each member is
      // taken, runs would shrink to one member each.
      while (next < members.size() && membersRunning + runLength <= ahead &&
             !ctx.stop_requested()) {
        if (steps.claim && !steps.claim(next)) {
          if (!running.empty()) {
            break;  // after the members running now are taken
          }
          if (Error e = steps.settle()) {
            return end(e, next);
          }
          if (!steps.claim(next)) {
            break;  // cannot happen once everything is in place
          }
        }
        // The run goes on with the small members after it that may start;
        // a quick member's run, with the quick ones after it.
        const bool here = !pool || (steps.quick && steps.quick(next));
        const auto joins = [&](std::size_t later) {
          return here == (!pool || (steps.quick && steps.quick(later))) &&
                 (!steps.claim || steps.claim(later));
        };
        std::size_t count = 1;
        std::int64_t bytes = members[next]->length;
        while (count < kRunMembers && membersRunning + count < ahead &&
               next + count < members.size() &&
               (here || (bytes <= kRunBytes && count < runLength &&
                         bytes + members[next + count]->length <= kRunBytes)) &&
               joins(next + count)) {
          bytes += members[next + count]->length;
          ++count;
        }
        start(next, count, here);  // may throw: next is then where the job ended
        next += count;
      }
      if (running.empty()) {
        break;
      }
      inFlight& oldest = running.front();
      const std::size_t index = oldest.work->first + oldest.next;
      while (oldest.ready.valid() &&
             oldest.ready.wait_for(std::chrono::nanoseconds(throttledReporter::kIntervalNs)) !=
                 std::future_status::ready) {
        publish(index, false);
        if (Error e = tick()) {
          return end(e, index);
        }
      }
      run& work = *oldest.work;
      // Moved out whole: the run may go before the member is taken.
      std::optional<Result<Written>> result =
          std::exchange(work.results[oldest.next], std::nullopt);
      if (!result) {
        // Its writing ran out of memory before it could say so.
        result.emplace(memberFailure(ctx, *members[index], fail(msg::kOutOfMemory)));
      }
      Result<Written>& written = *result;
      taking = index;
      const std::int64_t drawn = work.drawnEach[oldest.next];
      finished += drawn;
      oldest.takenDrawn += drawn;
      --membersRunning;
      if (++oldest.next == work.results.size() || !written.ok()) {
        running.pop_front();
      }
      if (tickFailed) {
        return end(tickFailed, index);  // the member was stopped for it
      }
      if (!written.ok()) {
        return end(written.error(), index);
      }
      publish(index, false);
      if (Error e = steps.take(index, std::move(written).value())) {
        return end(e, index);
      }
      taking.reset();
    }
  } catch (...) {
    // This thread's own bookkeeping ran out of memory: the job ends there,
    // the workers stopped before anything they use goes.
    const std::size_t at = taking            ? *taking
                           : running.empty() ? next
                                             : running.front().work->first + running.front().next;
    return end(caughtError(), at);
  }
  if (next < members.size()) {
    return end(errCancelled(), next);  // the only way to stop short
  }
  return {{}, members.size()};
}

}  // namespace kivpak
