#include "cursor_pool.h"

#include <algorithm>

namespace kivpak::mount {

cursorPool::cursorPool(makeCursor make, unsigned aheadThreads, std::size_t perMember,
                       std::size_t total)
    : make_(std::move(make)), perMember_(perMember), total_(total), ahead_(aheadThreads) {}

cursorPool::~cursorPool() {
  const std::lock_guard lock(mu_);
  stopping_ = true;
}

// Drops the least recently used idle cursor of member while it has its
// share, then of any member while there are too many. One in use stays:
// there may then be more for a while.
void cursorPool::makeRoom(std::size_t member) {
  const auto idle = [](const std::shared_ptr<kept>& k) {
    return k->handed == k->serving && !k->aheadQueued;
  };
  const auto dropLast = [&](const auto& which) {
    for (auto it = kept_.end(); it != kept_.begin();) {
      --it;
      if (which(*it) && idle(*it)) {
        kept_.erase(it);
        return;
      }
    }
  };
  if (static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), [&](const auto& k) {
        return k->member == member;
      })) >= perMember_) {
    dropLast([&](const std::shared_ptr<kept>& k) { return k->member == member; });
  }
  if (kept_.size() >= total_) {
    dropLast([](const std::shared_ptr<kept>&) { return true; });
  }
}

std::shared_ptr<cursorPool::kept> cursorPool::choose(std::size_t member, std::uint64_t offset,
                                                     std::uint64_t length, std::uint64_t& ticket) {
  const std::lock_guard lock(mu_);
  const auto ofMember = [&](const kept& k) { return k.member == member; };
  // A cursor that will have kept these bytes on its way, or else the one
  // whose decoding ends closest before offset.
  auto best = std::find_if(kept_.begin(), kept_.end(), [&](const std::shared_ptr<kept>& k) {
    return ofMember(*k) && k->plannedFrom <= offset && offset + length <= k->plannedTo;
  });
  if (best == kept_.end()) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      const kept& k = **it;
      if (ofMember(k) && k.end <= offset && offset - k.end <= kContinueWithin &&
          (best == kept_.end() || k.end > (*best)->end)) {
        best = it;
      }
    }
    if (best == kept_.end()) {
      makeRoom(member);
      auto made = std::make_shared<kept>();
      made->member = member;
      made->cursor = make_(member);
      kept_.push_front(std::move(made));
      best = kept_.begin();
    }
    kept& k = **best;
    if (k.end < offset) {
      k.plannedFrom = k.end;
      k.plannedTo = offset;
    }
    // Where the next read continues from, known before this one is done.
    k.end = offset + length;
  }
  kept_.splice(kept_.begin(), kept_, best);
  ticket = kept_.front()->handed++;
  return kept_.front();
}

// Decodes the cursor on to offset, keeping the bytes for the reads of them
// still to come: after those it kept before, where they join.
void cursorPool::keepUpTo(kept& k, std::uint64_t offset) {
  const auto n = static_cast<std::size_t>(offset - k.decoded);
  if (k.skipped.empty() || k.keptFrom + k.skipped.size() != k.decoded ||
      k.skipped.size() + n > kContinueWithin) {
    k.skipped.clear();
    k.keptFrom = k.decoded;
    k.keptServed = 0;
    k.keptToEnd = false;
  }
  const std::size_t at = k.skipped.size();
  try {
    k.skipped.resize(at + n);
  } catch (const std::bad_alloc&) {
    k.skipped.clear();
    return;  // the read decodes over them
  }
  const Result<std::size_t> got = k.cursor->read(k.decoded, std::span(k.skipped).subspan(at));
  if (!got.ok()) {
    k.skipped.clear();
    return;  // the read decodes again, and says why
  }
  k.skipped.resize(at + got.value());
  k.decoded += got.value();
  k.keptToEnd = got.value() < n;
}

Result<std::size_t> cursorPool::serve(kept& k, std::uint64_t offset, std::span<char> buffer) {
  const std::uint64_t keptEnd = k.keptFrom + k.skipped.size();
  if (k.keptFrom <= offset && offset < keptEnd &&
      (offset + buffer.size() <= keptEnd || k.keptToEnd)) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), keptEnd - offset));
    std::copy_n(k.skipped.begin() + static_cast<std::ptrdiff_t>(offset - k.keptFrom), n,
                buffer.begin());
    // Once the reads for all of it have come, it is let go.
    k.keptServed += n;
    if (k.keptServed >= k.skipped.size()) {
      k.skipped.clear();
    }
    return n;
  }
  if (offset > k.decoded && offset - k.decoded <= kContinueWithin) {
    keepUpTo(k, offset);
  }
  Result<std::size_t> got = k.cursor->read(offset, buffer);
  if (got.ok()) {
    k.decoded = offset + got.value();
  }
  return got;
}

Result<std::size_t> cursorPool::read(std::size_t member, std::uint64_t offset,
                                     std::span<char> buffer) {
  std::uint64_t ticket = 0;
  const std::shared_ptr<kept> k = choose(member, offset, buffer.size(), ticket);
  std::unique_lock lock(mu_);
  k->turn.wait(lock, [&] { return k->serving == ticket; });
  lock.unlock();
  // Straight on from the read before: the next will most likely ask for
  // what follows.
  const bool straight = offset > 0 && offset == k->lastEnd;
  Result<std::size_t> got = serve(*k, offset, buffer);
  k->lastEnd = offset + (got.ok() ? got.value() : 0);
  lock.lock();
  ++k->serving;
  k->turn.notify_all();
  if (straight && got.ok() && got.value() == buffer.size() && ahead_.size() > 0 && !stopping_ &&
      k->handed == k->serving && !k->aheadQueued) {
    k->aheadQueued = true;
    try {
      ahead_.run([this, k, length = buffer.size()] { decodeAhead(k, length); });
    } catch (const std::bad_alloc&) {
      k->aheadQueued = false;
    }
  }
  return got;
}

void cursorPool::decodeAhead(const std::shared_ptr<kept>& k, std::uint64_t length) {
  std::unique_lock lock(mu_);
  k->aheadQueued = false;
  // A read came first, or the reader went elsewhere.
  if (stopping_ || k->handed != k->serving || k->end != k->decoded || k->end != k->lastEnd) {
    return;
  }
  // Its turn, at once: reads that come meanwhile wait for it.
  ++k->handed;
  lock.unlock();
  if (k->skipped.empty()) {
    keepUpTo(*k, k->decoded + length);
  }
  lock.lock();
  ++k->serving;
  k->turn.notify_all();
}

}  // namespace kivpak::mount
