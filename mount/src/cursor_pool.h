#pragma once
// Members' decoding cursors, shared by the serving threads. A file read from
// its start to its end (cat, cp, tar) comes as reads of up to a few hundred
// KiB, several in flight at once, each on whichever thread is free: a read
// goes to the cursor whose decoding ends where it starts (or a little
// before), so the member is decoded once, in order, whatever the threads. A
// cursor serves one read at a time, in the order the reads were handed to
// it; a read waits only for the reads before it on its cursor, which only
// decode.
//
// Reads in flight together reach the cursors in any order: a read may come
// after the one that follows it. So the bytes a cursor decodes to reach a
// read further on are kept, for the read of them still to come: resuming at
// a seek point behind would decode them again, more slowly.
//
// A cursor a file is read straight through decodes on by one read's length
// while it waits for the next read, on a thread of its own: the decoding
// then overlaps the reader's and the kernel's copying. Such a read-ahead
// takes its turn on the cursor only once it runs, and only decodes, so a
// read waits for it no longer than for a read before it.
//
// Bounded: a few cursors per member and overall, the least recently used
// going first. Portable.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/error.h"
#include "archive/worker_pool.h"

namespace kivpak::mount {

inline constexpr std::size_t kCursorsPerMember = 4;
inline constexpr std::size_t kCursors = 16;
// How far past a cursor's end a read may start and still continue it:
// decoding on beats resuming at a seek point, which is up to kSeekSpan back.
// Also the most a cursor keeps of what it decoded on the way.
inline constexpr std::uint64_t kContinueWithin = 1024 * 1024;

// Decodes one member from wherever it is asked to.
class memberCursor {
 public:
  virtual ~memberCursor() = default;
  // Fills buffer from decoded offset offset, short only at the member's end.
  virtual Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) = 0;
};

class cursorPool {
 public:
  using makeCursor = std::function<std::unique_ptr<memberCursor>(std::size_t member)>;

  // With aheadThreads 0, nothing is decoded before it is asked for.
  explicit cursorPool(makeCursor make, unsigned aheadThreads = 0,
                      std::size_t perMember = kCursorsPerMember, std::size_t total = kCursors);
  // Drops the read-aheads not yet running, and waits for those that are.
  ~cursorPool();
  cursorPool(const cursorPool&) = delete;
  cursorPool& operator=(const cursorPool&) = delete;

  // Reads member's decoded bytes from offset into buffer, as memberCursor::read.
  // Any thread.
  Result<std::size_t> read(std::size_t member, std::uint64_t offset, std::span<char> buffer);

 private:
  struct kept {
    std::size_t member = 0;
    std::unique_ptr<memberCursor> cursor;
    // Where its decoding will be once the reads handed to it are done, and
    // the bytes it will then have kept on the way.
    std::uint64_t end = 0;
    std::uint64_t plannedFrom = 0;
    std::uint64_t plannedTo = 0;
    // Reads handed to it, in turn: the next to hand out, and the one now served.
    std::uint64_t handed = 0;
    std::uint64_t serving = 0;
    std::condition_variable turn;
    // Touched only by the read being served: where the last read ended,
    // where the decoding is, and the bytes kept, from keptFrom, and how many
    // of them were read.
    std::uint64_t lastEnd = 0;
    std::uint64_t decoded = 0;
    std::uint64_t keptFrom = 0;
    std::uint64_t keptServed = 0;
    std::vector<char> skipped;
    bool keptToEnd = false;    // the member ends where they end
    bool aheadQueued = false;  // under mu_
  };
  using keptList = std::list<std::shared_ptr<kept>>;

  std::shared_ptr<kept> choose(std::size_t member, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t& ticket);
  static Result<std::size_t> serve(kept& k, std::uint64_t offset, std::span<char> buffer);
  static void keepUpTo(kept& k, std::uint64_t offset);
  void decodeAhead(const std::shared_ptr<kept>& k, std::uint64_t length);
  void makeRoom(std::size_t member);

  makeCursor make_;
  std::size_t perMember_;
  std::size_t total_;
  std::mutex mu_;
  keptList kept_;  // the most recently used first
  bool stopping_ = false;
  // Last: its threads end before what they use.
  workerPool ahead_;
};

}  // namespace kivpak::mount
