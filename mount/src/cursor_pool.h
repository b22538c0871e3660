#pragma once
// Members' decoding cursors, shared by the serving threads. A file read from
// its start to its end (cat, cp, tar) comes as reads of 128 KiB, several in
// flight at once, each on whichever thread is free: a read goes to the
// cursor whose decoding ends where it starts (or a little before), so the
// member is decoded once, in order, whatever the threads. A cursor serves
// one read at a time, in the order the reads were handed to it; a read
// waits only for the reads before it on its cursor, which only decode.
// Bounded: a few cursors per member and overall, the least recently used
// going first. Portable.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>

#include "archive/seek_index.h"

namespace kivpak::mount {

inline constexpr std::size_t kCursorsPerMember = 4;
inline constexpr std::size_t kCursors = 16;
// How far past a cursor's end a read may start and still continue it:
// decoding on beats resuming at a seek point, which is up to kSeekSpan back.
inline constexpr std::uint64_t kContinueWithin = 1024 * 1024;

class cursorPool {
 public:
  using makeCursor = std::function<std::unique_ptr<seekCursor>(std::size_t member)>;

  explicit cursorPool(makeCursor make, std::size_t perMember = kCursorsPerMember,
                      std::size_t total = kCursors);

  // Reads member's decoded bytes from offset into buffer, as seekCursor::read.
  // Any thread.
  Result<std::size_t> read(std::size_t member, std::uint64_t offset, std::span<char> buffer);

  // Cursors made so far, kept or not: how often a read found none to go on.
  std::uint64_t made() const;

 private:
  struct kept {
    std::size_t member = 0;
    std::unique_ptr<seekCursor> cursor;
    // Where its decoding will be once the reads handed to it are done.
    std::uint64_t end = 0;
    // Reads handed to it, in turn: the next to hand out, and the one now served.
    std::uint64_t handed = 0;
    std::uint64_t serving = 0;
    std::condition_variable turn;
  };
  using keptList = std::list<std::shared_ptr<kept>>;

  std::shared_ptr<kept> choose(std::size_t member, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t& ticket);
  void makeRoom(std::size_t member);

  makeCursor make_;
  std::size_t perMember_;
  std::size_t total_;
  mutable std::mutex mu_;
  keptList kept_;  // the most recently used first
  std::uint64_t made_ = 0;
};

}  // namespace kivpak::mount
