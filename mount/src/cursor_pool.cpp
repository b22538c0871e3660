#include "cursor_pool.h"

#include <algorithm>

namespace kivpak::mount {

cursorPool::cursorPool(makeCursor make, std::size_t perMember, std::size_t total)
    : make_(std::move(make)), perMember_(perMember), total_(total) {}

std::uint64_t cursorPool::made() const {
  const std::lock_guard lock(mu_);
  return made_;
}

// Drops the least recently used idle cursor of member while it has its
// share, then of any member while there are too many. One in use stays:
// there may then be more for a while.
void cursorPool::makeRoom(std::size_t member) {
  const auto idle = [](const std::shared_ptr<kept>& k) { return k->handed == k->serving; };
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
  // The cursor whose decoding ends closest before offset.
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    const kept& k = **it;
    if (k.member == member && k.end <= offset && offset - k.end <= kContinueWithin &&
        (best == kept_.end() || k.end > (*best)->end)) {
      best = it;
    }
  }
  if (best == kept_.end()) {
    makeRoom(member);
    auto made = std::make_shared<kept>();
    made->member = member;
    made->cursor = make_(member);
    ++made_;
    kept_.push_front(std::move(made));
    best = kept_.begin();
  } else {
    kept_.splice(kept_.begin(), kept_, best);
    best = kept_.begin();
  }
  ticket = (*best)->handed++;
  // Where the next read continues from, known before this one is done.
  (*best)->end = offset + length;
  return *best;
}

Result<std::size_t> cursorPool::read(std::size_t member, std::uint64_t offset,
                                     std::span<char> buffer) {
  std::uint64_t ticket = 0;
  const std::shared_ptr<kept> k = choose(member, offset, buffer.size(), ticket);
  std::unique_lock lock(mu_);
  k->turn.wait(lock, [&] { return k->serving == ticket; });
  lock.unlock();
  Result<std::size_t> got = k->cursor->read(offset, buffer);
  lock.lock();
  ++k->serving;
  k->turn.notify_all();
  return got;
}

}  // namespace kivpak::mount
