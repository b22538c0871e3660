#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kivpak::mount {
namespace {

bool worthAhead(const walkFile& f) {
  return f.size > 0 && f.size <= kReadAheadLargest;
}

}  // namespace

readAhead::readAhead(std::vector<walkFile> walk, decodeMember decode, deliverMember deliver,
                     unsigned threads, std::uint64_t bytes)
    : walk_(std::move(walk)),
      decode_(std::move(decode)),
      deliver_(std::move(deliver)),
      bytes_(bytes),
      handOver_(threads > 0 ? 1 : 0),
      pool_(threads) {
  std::size_t members = 0;
  for (const walkFile& f : walk_) {
    members = std::max(members, f.member + 1);
  }
  placeOf_.assign(members, walk_.size());
  ordinal_.resize(walk_.size());
  std::size_t ahead = 0;
  for (std::size_t i = 0; i < walk_.size(); ++i) {
    placeOf_[walk_[i].member] = i;
    ordinal_[i] = ahead;
    ahead += worthAhead(walk_[i]) ? 1 : 0;
  }
}

readAhead::~readAhead() {
  // What is queued is dropped; the pools then end their threads.
  const std::lock_guard lock(mu_);
  stopping_ = true;
}

void readAhead::forget(heldMap::iterator at) {
  heldBytes_ -= std::exchange(at->second->charged, 0);
  held_.erase(at);
}

void readAhead::reading(std::size_t member) {
  if (pool_.size() == 0 || member >= placeOf_.size() || placeOf_[member] == walk_.size()) {
    return;
  }
  const std::size_t place = placeOf_[member];
  const std::lock_guard lock(mu_);
  // What the reader has passed it will not read again: the kernel keeps
  // what it was given.
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second->place < place) {
      forget(it++);
    } else {
      ++it;
    }
  }
  std::size_t ahead = 0;
  for (std::size_t next = place + 1; next < walk_.size() && ahead < kReadAheadFiles; ++next) {
    const walkFile& f = walk_[next];
    if (!worthAhead(f)) {
      continue;
    }
    ++ahead;
    if (held_.contains(f.member)) {
      continue;
    }
    if (heldBytes_ + f.size > bytes_) {
      return;
    }
    auto h = std::make_shared<held>();
    h->place = next;
    h->charged = f.size;
    h->deliver = handOver_.size() > 0 && ordinal_[next] % kReadAheadPace != kReadAheadPace - 1;
    try {
      pool_.run([this, h, member = f.member] { decodeAhead(member, h); });
    } catch (const std::bad_alloc&) {
      return;  // the reader decodes for itself
    }
    held_.emplace(f.member, std::move(h));
    heldBytes_ += f.size;
  }
}

void readAhead::decodeAhead(std::size_t member, const std::shared_ptr<held>& h) {
  {
    const std::lock_guard lock(mu_);
    // A reader came first, and decodes it itself.
    if (stopping_ || h->at != stage::queued) {
      return;
    }
    h->at = stage::decoding;
  }
  std::shared_ptr<const decodedMember> bytes;
  try {
    Result<decodedMember> decoded = decode_(member);
    if (decoded.ok()) {
      bytes = std::make_shared<const decodedMember>(std::move(decoded).value());
    }
  } catch (...) {
    // As a failed decoding: a reader decodes for itself, and says why.
  }
  bool deliver = false;
  {
    const std::lock_guard lock(mu_);
    h->at = stage::decoded;
    h->bytes = bytes;
    if (!bytes) {
      heldBytes_ -= std::exchange(h->charged, 0);
    }
    deliver = !stopping_ && h->deliver && bytes && !std::exchange(h->delivering, true);
  }
  if (deliver) {
    handOver(member, h);
  }
}

void readAhead::handOver(std::size_t member, const std::shared_ptr<held>& h) {
  try {
    handOver_.run([this, member, h] { deliverHeld(member, h); });
  } catch (const std::bad_alloc&) {
    const std::lock_guard lock(mu_);
    h->delivering = false;  // kept for its read
  }
}

void readAhead::deliverHeld(std::size_t member, const std::shared_ptr<held>& h) {
  std::shared_ptr<const decodedMember> bytes;
  {
    const std::lock_guard lock(mu_);
    // A reader has asked for it meanwhile: the kernel reads it itself.
    if (stopping_ || !h->deliver) {
      h->delivering = false;
      return;
    }
    bytes = h->bytes;
  }
  const bool taken = bytes && deliver_(member, {bytes->bytes.get(), bytes->size});
  const std::lock_guard lock(mu_);
  h->delivering = false;
  // The kernel keeps what it took; the bytes are let go here, and the place
  // kept, so that they are not decoded again.
  if (taken) {
    h->deliver = false;
    h->bytes.reset();
    heldBytes_ -= std::exchange(h->charged, 0);
  }
}

void readAhead::seen(const std::function<bool(std::size_t member)>& seen) {
  std::vector<std::pair<std::size_t, std::shared_ptr<held>>> due;
  {
    const std::lock_guard lock(mu_);
    if (stopping_) {
      return;
    }
    for (const auto& [member, h] : held_) {
      if (h->bytes && h->deliver && !h->delivering && seen(member)) {
        h->delivering = true;
        due.emplace_back(member, h);
      }
    }
  }
  for (const auto& [member, h] : due) {
    handOver(member, h);
  }
}

std::optional<std::size_t> readAhead::read(std::size_t member, std::uint64_t offset,
                                           std::span<char> buffer) {
  std::unique_lock lock(mu_);
  const auto found = held_.find(member);
  if (found == held_.end()) {
    return std::nullopt;
  }
  const std::shared_ptr<held> h = found->second;
  // The kernel asks for it itself: a hand-over would now wait for this read.
  h->deliver = false;
  if (h->at == stage::queued) {
    // The reader decodes it itself, and the threads leave it.
    h->at = stage::decoded;
    heldBytes_ -= std::exchange(h->charged, 0);
    return std::nullopt;
  }
  const std::shared_ptr<const decodedMember> bytes = h->bytes;
  if (!bytes) {
    return std::nullopt;
  }
  if (offset >= bytes->size) {
    return 0;
  }
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes->size - offset));
  // A file read to its end is not read again.
  if (offset + n == bytes->size) {
    forget(found);
  }
  lock.unlock();
  std::memcpy(buffer.data(), bytes->bytes.get() + offset, n);
  return n;
}

}  // namespace kivpak::mount
