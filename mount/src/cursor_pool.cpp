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

// Under mu_.
std::shared_ptr<cursorPool::kept> cursorPool::holding(std::size_t member, std::uint64_t offset,
                                                      std::uint64_t length) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->member == member && (*it)->bytes.holds(offset, length)) {
      kept_.splice(kept_.begin(), kept_, it);
      return kept_.front();
    }
  }
  return nullptr;
}

// Under mu_.
std::shared_ptr<cursorPool::kept> cursorPool::choose(std::size_t member, std::uint64_t offset,
                                                     std::uint64_t length, std::uint64_t& ticket) {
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

// The turn's holder: decodes the cursor on to offset, keeping the bytes for
// the reads of them still to come. Whether it got there. Takes lock, on mu_.
bool cursorPool::keepUpTo(kept& k, std::uint64_t offset, std::unique_lock<std::mutex>& lock) {
  const auto n = static_cast<std::size_t>(offset - k.decoded);
  const std::shared_ptr<keptPiece> piece = pieces_->piece(k.decoded, n);
  Result<std::size_t> got = std::size_t{0};
  if (piece) {
    got = k.cursor->read(k.decoded, {piece->bytes.get(), n});
  }
  lock.lock();
  // Short of memory, or a failure: the read decodes over them, and says why.
  if (!piece || !got.ok()) {
    return false;
  }
  piece->size = got.value();
  k.decoded += got.value();
  k.bytes.keep(piece, got.value() < n);
  return got.value() == n;
}

// The turn's holder.
Result<std::size_t> cursorPool::serve(kept& k, std::uint64_t offset, std::span<char> buffer) {
  std::unique_lock lock(mu_);
  const std::uint64_t keptEnd = k.bytes.end();
  const bool keptToEnd = k.bytes.toEnd();
  const keptSlice slice = k.bytes.take(offset, buffer.size());
  lock.unlock();
  slice.copyTo(buffer);
  const std::size_t n = slice.size;
  if (n == buffer.size() || (n > 0 && keptToEnd && offset + n == keptEnd)) {
    return n;
  }
  // The rest decoded on, where the bytes kept end.
  const std::uint64_t at = offset + n;
  if (at > k.decoded && at - k.decoded <= kContinueWithin) {
    keepUpTo(k, at, lock);
    lock.unlock();
  }
  const Result<std::size_t> got = k.cursor->read(at, buffer.subspan(n));
  if (!got.ok()) {
    return got;
  }
  lock.lock();
  k.decoded = at + got.value();
  return n + got.value();
}

// Under mu_: whether a read-ahead would decode anything for a reader that
// reads length at a time.
bool cursorPool::worthAhead(const kept& k, std::uint64_t length) const {
  const std::uint64_t limit = std::min(kReadsAhead * length, kAheadMost);
  // Only after what it kept before: bytes a read decoded for itself in
  // between would part them, and the earlier be let go before their reads.
  return ahead_.size() > 0 && !stopping_ && !k.aheadQueued && !k.aheadRunning &&
         k.handed == k.serving && k.decoded < k.end + limit && !k.bytes.toEnd() &&
         (k.bytes.empty() || k.bytes.end() == k.decoded);
}

// Under mu_: the cursor whose running read-ahead will soon decode these
// bytes, where they are not decoded yet.
std::shared_ptr<cursorPool::kept> cursorPool::aheadReaching(std::size_t member,
                                                            std::uint64_t offset,
                                                            std::uint64_t length) {
  for (const std::shared_ptr<kept>& k : kept_) {
    const std::uint64_t from = k->bytes.empty() ? k->decoded : k->bytes.from();
    if (k->member == member && k->aheadRunning && !stopping_ && from <= offset &&
        offset + length <= k->decoded + kWaitWithin) {
      return k;
    }
  }
  return nullptr;
}

// Under mu_: wakes the reads whose bytes are now kept, or all of them.
void cursorPool::wakeWaiting(kept& k, bool all) {
  std::erase_if(k.waiting, [&](const std::shared_ptr<aheadWait>& w) {
    if (!all && !k.bytes.holds(w->offset, w->length)) {
      return false;
    }
    {
      const std::lock_guard woken(w->mu);
      w->woken = true;
    }
    w->ready.notify_one();
    return true;
  });
}

std::size_t cursorPool::waitingForAhead() {
  const std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const std::shared_ptr<kept>& k : kept_) {
    n += k->waiting.size();
  }
  return n;
}

void cursorPool::queueAhead(const std::shared_ptr<kept>& k, std::uint64_t length) {
  try {
    ahead_.run([this, k, length] { decodeAhead(k, length); });
  } catch (const std::bad_alloc&) {
    const std::lock_guard lock(mu_);
    k->aheadQueued = false;
  }
}

Result<std::size_t> cursorPool::read(std::size_t member, std::uint64_t offset,
                                     std::span<char> buffer) {
  Result<keptSlice> got = share(member, offset, buffer);
  if (!got.ok()) {
    return got.error();
  }
  got.value().copyTo(buffer);
  return got.value().size;
}

Result<keptSlice> cursorPool::share(std::size_t member, std::uint64_t offset,
                                    std::span<char> buffer) {
  std::unique_lock lock(mu_);
  // Straight on from the read before: the next will most likely ask for
  // what follows.
  const auto after = [&](kept& k, std::size_t got, bool straight) {
    const bool ahead = straight && got == buffer.size() && worthAhead(k, buffer.size());
    k.aheadQueued = k.aheadQueued || ahead;
    return ahead;
  };
  // Bytes kept are copied at once, whatever the cursor is doing; bytes a
  // read-ahead is about to decode are waited for, as for a read before.
  std::shared_ptr<kept> k;
  while (!(k = holding(member, offset, buffer.size()))) {
    const std::shared_ptr<kept> running = aheadReaching(member, offset, buffer.size());
    if (!running) {
      break;
    }
    std::shared_ptr<aheadWait> w;
    try {
      w = std::make_shared<aheadWait>();
      running->waiting.push_back(w);
    } catch (const std::bad_alloc&) {
      break;  // decoded by the read itself, in turn
    }
    w->offset = offset;
    w->length = buffer.size();
    running->wanted = std::max(running->wanted, offset + buffer.size());
    lock.unlock();
    {
      std::unique_lock woken(w->mu);
      w->ready.wait(woken, [&] { return w->woken; });
    }
    lock.lock();
  }
  if (k) {
    const bool straight = offset > 0 && offset == k->lastEnd;
    keptSlice slice = k->bytes.take(offset, buffer.size());
    k->end = std::max(k->end, offset + slice.size);
    k->lastEnd = offset + slice.size;
    const bool ahead = after(*k, slice.size, straight);
    lock.unlock();
    if (ahead) {
      queueAhead(k, buffer.size());
    }
    return slice;
  }
  std::uint64_t ticket = 0;
  k = choose(member, offset, buffer.size(), ticket);
  k->turn.wait(lock, [&] { return k->serving == ticket; });
  const bool straight = offset > 0 && offset == k->lastEnd;
  lock.unlock();
  Result<std::size_t> got = serve(*k, offset, buffer);
  lock.lock();
  k->lastEnd = offset + (got.ok() ? got.value() : 0);
  ++k->serving;
  const bool ahead = got.ok() && after(*k, got.value(), straight);
  lock.unlock();
  k->turn.notify_all();
  if (ahead) {
    queueAhead(k, buffer.size());
  }
  if (!got.ok()) {
    return got.error();
  }
  keptSlice inBuffer;
  inBuffer.parts.push_back({nullptr, buffer.first(got.value())});
  inBuffer.size = got.value();
  return inBuffer;
}

void cursorPool::decodeAhead(const std::shared_ptr<kept>& k, std::uint64_t length) {
  std::unique_lock lock(mu_);
  k->aheadQueued = false;
  // A read came first, or the reader went elsewhere.
  if (!worthAhead(*k, length)) {
    return;
  }
  // Its turn, at once. Reads of the bytes it is about to decode wait for
  // them, and it goes on as far as they want; any other read waits for one
  // read's length at most.
  ++k->handed;
  k->aheadRunning = true;
  k->wanted = 0;
  const std::uint64_t limit = std::min(kReadsAhead * length, kAheadMost);
  bool whole = true;
  while (whole && !stopping_ && k->handed == k->serving + 1 &&
         (k->decoded < k->end + limit || k->decoded < k->wanted)) {
    lock.unlock();
    whole = keepUpTo(*k, k->decoded + length, lock);
    wakeWaiting(*k, false);
  }
  k->aheadRunning = false;
  wakeWaiting(*k, true);
  ++k->serving;
  lock.unlock();
  k->turn.notify_all();
}

}  // namespace kivpak::mount
