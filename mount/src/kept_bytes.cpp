/*
 * Lends out buffers for decoded bytes and keeps the filled ones in order until they are read. A
 * piece comes from pieceStore::piece and joins the queue through keep; take then hands out slices
 * that share it. When the last holder drops a piece, its deleter returns the room to the store.
 * The store has its own lock, while callers of keptBytes must do their own locking.
 */
#include "kept_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kivpak::mount {

namespace {

// Spare room kept for pieces to come: a few reads' worth.
constexpr std::size_t kSpareBytes = 4 * 1024 * 1024;

}  // namespace

std::shared_ptr<keptPiece> pieceStore::piece(std::uint64_t from, std::size_t n) {
  room r;
  {
    // Held only for the search, so that allocating, and a deleter calling giveBack, run without
    // the lock.
    const std::lock_guard lock(mu_);
    const auto fits = std::find_if(spare_.begin(), spare_.end(),
                                   [&](const room& spare) { return spare.size >= n; });
    if (fits != spare_.end()) {
      r = std::move(*fits);
      spare_.erase(fits);
      spareBytes_ -= r.size;
    }
  }
  try {
    if (!r.bytes) {
      // Not zeroed: the decoder overwrites it all.
      r.bytes = std::make_unique_for_overwrite<char[]>(n);
      r.size = n;
    }
    auto* made = new keptPiece{from, std::move(r.bytes), n};
    // The deleter carries the room's full size, not n: a 128 KiB room reused for 100 KiB returns
    // as 128 KiB. It also holds the store, which thus outlives its pieces.
    return std::shared_ptr<keptPiece>(made,
                                      [store = shared_from_this(), size = r.size](keptPiece* p) {
                                        store->giveBack({std::move(p->bytes), size});
                                        delete p;
                                      });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void pieceStore::giveBack(room r) {
  const std::lock_guard lock(mu_);
  // A room that would exceed the limit is freed with r on return: with 3 MiB spare, one of 2 MiB
  // is not kept.
  if (r.bytes && spareBytes_ + r.size <= kSpareBytes) {
    try {
      spare_.push_back(std::move(r));
      spareBytes_ += spare_.back().size;
    } catch (const std::bad_alloc&) {
      // Let go instead.
    }
  }
}

void keptSlice::copyTo(std::span<char> buffer) const {
  std::size_t to = 0;
  for (const part& p : parts) {
    // A part decoded straight into its place in buffer needs no copy.
    if (p.bytes.data() != buffer.data() + to) {
      std::memcpy(buffer.data() + to, p.bytes.data(), p.bytes.size());
    }
    to += p.bytes.size();
  }
}

bool keptBytes::holds(std::uint64_t offset, std::uint64_t n) const {
  return !empty() && from() <= offset && offset < end_ && (offset + n <= end_ || toEnd_);
}

void keptBytes::keep(std::shared_ptr<const keptPiece> piece, bool toEnd) {
  if (!empty() && piece->from != end_) {
    clear();
  }
  if (piece->size == 0) {
    // An empty piece adds no bytes, but can still mark the end of those kept.
    toEnd_ = toEnd && !empty();
    return;
  }
  // A piece larger than limit_ empties the queue and is then kept alone.
  while (!empty() && size_ + piece->size > limit_) {
    size_ -= pieces_.front().piece->size;
    pieces_.pop_front();
  }
  end_ = piece->from + piece->size;
  size_ += piece->size;
  toEnd_ = toEnd;
  try {
    pieces_.push_back({std::move(piece), 0});
  } catch (const std::bad_alloc&) {
    clear();  // the reads decode them again
  }
}

keptSlice keptBytes::take(std::uint64_t offset, std::size_t n) {
  keptSlice slice;
  if (empty() || offset < from() || offset >= end_) {
    return slice;
  }
  // A few pieces at most: those of one read or two.
  for (held& h : pieces_) {
    const keptPiece& p = *h.piece;
    if (slice.size == n) {
      break;
    }
    if (p.from + p.size <= offset + slice.size) {
      continue;
    }
    // With pieces 0–100 and 100–200, 50 bytes from 80 give 20 at 80 of the first, then 30 at 0 of
    // the second.
    const auto at = static_cast<std::size_t>(offset + slice.size - p.from);
    const std::size_t part = std::min(p.size - at, n - slice.size);
    try {
      // Sharing the piece keeps these bytes valid after it leaves the queue below.
      slice.parts.push_back({h.piece, {p.bytes.get() + at, part}});
    } catch (const std::bad_alloc&) {
      break;  // the rest is decoded again
    }
    slice.size += part;
    h.read += part;
  }
  // What every read of it has come for is let go.
  while (!empty() && pieces_.front().read >= pieces_.front().piece->size) {
    size_ -= pieces_.front().piece->size;
    pieces_.pop_front();
  }
  if (empty()) {
    clear();
  }
  return slice;
}

void keptBytes::clear() {
  pieces_.clear();
  size_ = 0;
  end_ = 0;
  toEnd_ = false;
}

}  // namespace kivpak::mount
