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

#include "archive/error.h"
#include "archive/scanner.h"
#include "archive/threads.h"
#include "archive/worker_pool.h"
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
};

struct pipelineEnd {
  Error error;         // none when every member was taken
  std::size_t at = 0;  // the member the job ended at: the failing one, or the next not taken
};

// Members started per worker: while the oldest is still being written, the
// workers go on with later ones instead of waiting for it to be taken.
inline constexpr std::size_t kAheadPerJob = 16;

// Runs steps over members with jobs workers. The first failure in archive
// order ends the job: members written ahead of it are dropped (their Written
// destroyed), never taken. A cancelled ctx ends it with errCancelled().
// processed is the stored bytes read so far, for reporter.
template <class Written>
pipelineEnd runMembers(std::span<const archiveEntry* const> members, unsigned jobs,
                       const std::stop_token& ctx, throttledReporter& reporter,
                       std::int64_t& processed, const memberSteps<Written>& steps) {
  struct inFlight {
    std::size_t index;
    std::future<Result<Written>> result;
    std::shared_ptr<std::atomic<std::int64_t>> drawn;
  };
  std::stop_source workStop;  // on cancel, once a member failed, or once a tick failed
  const std::stop_callback linked(ctx, [&workStop] { workStop.request_stop(); });
  std::deque<inFlight> running;
  std::int64_t finished = 0;  // stored bytes of the members taken
  Error tickFailed;
  // Fewer threads than asked for, or none, when the system is short of them:
  // the work goes on with those it gave, or on this thread alone.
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
      processed += r.drawn->load(std::memory_order_relaxed);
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
      return Result<Written>(memberFailure(ctx, *members[index], caughtError()));
    }
  };
  const auto start = [&](std::size_t index) {
    faults::allocationPoint();
    auto drawn = std::make_shared<std::atomic<std::int64_t>>(0);
    std::promise<Result<Written>> promise;
    std::future<Result<Written>> future = promise.get_future();
    if (!pool) {
      std::int64_t read = 0;
      const std::function<void()> onRead = [&] {
        processed = finished + read;
        if (tick()) {
          workStop.request_stop();
        }
        reporter.report(members[index]->name, false);
      };
      promise.set_value(write(index, workStop.get_token(), read, onRead));
      drawn->store(read, std::memory_order_relaxed);
      running.push_back({index, std::move(future), drawn});
      return;
    }
    std::function<void()> task = [&write, index, drawn, token = workStop.get_token(),
                                  promise = std::make_shared<std::promise<Result<Written>>>(
                                      std::move(promise))] {
      std::int64_t read = 0;
      const std::function<void()> onRead = [&] { drawn->store(read, std::memory_order_relaxed); };
      promise->set_value(write(index, token, read, onRead));
      drawn->store(read, std::memory_order_relaxed);
    };
    // Queued only once it is waited for, and waited for only once queued.
    running.push_back({index, std::move(future), drawn});
    try {
      pool->run(std::move(task));
    } catch (...) {
      running.pop_back();
      throw;
    }
  };
  // Stops the workers and drops what they wrote.
  const auto end = [&](Error error, std::size_t at) -> pipelineEnd {
    workStop.request_stop();
    for (inFlight& r : running) {
      r.result.wait();
    }
    running.clear();
    return {std::move(error), at};
  };

  // Members started ahead, for the threads there are.
  const std::size_t ahead = pool ? kAheadPerJob * pool->size() : 1;
  std::size_t next = 0;
  std::optional<std::size_t> taking;  // the member being taken
  try {
    while (true) {
      while (next < members.size() && running.size() < ahead && !ctx.stop_requested()) {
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
        start(next);  // may throw: next is then where the job ended
        ++next;
      }
      if (running.empty()) {
        break;
      }
      inFlight& oldest = running.front();
      while (oldest.result.wait_for(std::chrono::nanoseconds(throttledReporter::kIntervalNs)) !=
             std::future_status::ready) {
        publish(oldest.index, false);
        if (Error e = tick()) {
          return end(e, oldest.index);
        }
      }
      Result<Written> written = oldest.result.get();
      const std::size_t index = oldest.index;
      taking = index;
      finished += oldest.drawn->load(std::memory_order_relaxed);
      running.pop_front();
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
    const std::size_t at = taking ? *taking : running.empty() ? next : running.front().index;
    return end(caughtError(), at);
  }
  if (next < members.size()) {
    return end(errCancelled(), next);  // the only way to stop short
  }
  return {{}, members.size()};
}

}  // namespace kivpak
