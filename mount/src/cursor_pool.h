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
// A cursor a file is read straight through decodes on, on a thread of its
// own, up to sixteen reads' length past the reader, and further for reads
// that wait for it: the decoding then overlaps the reader's and the
// kernel's copying, and the reader finds its bytes kept. The reader goes
// about as fast as the decoding: a decoding kept only a read or two ahead
// stops whenever the reader falls behind for a moment, and takes a while to
// start again. A read of bytes kept takes
// no turn on the cursor, so it waits for nothing; a read of bytes a running
// read-ahead is about to decode (a large window of the kernel's reads comes
// at once, several MiB past it) waits for them, as for a read before it. A
// read-ahead takes its turn only once it runs, and gives it up after the
// read's length it is decoding as soon as a read takes a turn: no read
// waits for one still queued, nor for one running longer than for a read.
//
// Bounded: a few cursors per member and overall, the least recently used
// going first. Portable.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/error.h"
#include "archive/seek_index.h"
#include "archive/worker_pool.h"
#include "kept_bytes.h"

namespace kivpak::mount {

inline constexpr std::size_t kCursorsPerMember = 4;
inline constexpr std::size_t kCursors = 16;
// How far past a cursor's end a read may start and still continue it:
// decoding on beats resuming at a seek point, which is up to kSeekSpan back.
// Also the most a cursor keeps of what it passed over on the way.
inline constexpr std::uint64_t kContinueWithin = 1024 * 1024;
// How many reads' length a cursor decodes past a reader straight through,
// and how far at most.
inline constexpr std::uint64_t kReadsAhead = 16;
inline constexpr std::uint64_t kAheadMost = 4 * 1024 * 1024;
// How far past a running read-ahead's decoding a read may start and wait
// for it: it gets there about as soon as a cursor of the read's own would,
// resuming at a seek point up to kSeekSpan back with the slower decoder that
// resumes, and nothing is decoded twice.
inline constexpr std::uint64_t kWaitWithin = 2 * kSeekSpan;
// The most a cursor keeps: what it passed over, and what it decoded ahead
// or for the reads waiting for it.
inline constexpr std::uint64_t kKeptMost = kContinueWithin + std::max(kAheadMost, kWaitWithin);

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
  // The same bytes, those kept shared rather than copied into buffer: a
  // read straight through is then copied once less.
  Result<keptSlice> share(std::size_t member, std::uint64_t offset, std::span<char> buffer);

  // The reads now waiting for a running read-ahead to reach their bytes.
  std::size_t waitingForAhead();

 private:
  // A read waiting for a running read-ahead to reach its bytes. Woken under
  // a lock of its own, so that it need not wait for mu_ to wake.
  struct aheadWait {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::mutex mu;
    std::condition_variable ready;
    bool woken = false;  // under mu
  };
  struct kept {
    std::size_t member = 0;
    std::unique_ptr<memberCursor> cursor;
    // Under mu_: where its decoding will be once the reads handed to it are
    // done, and the bytes it will then have kept on the way.
    std::uint64_t end = 0;
    std::uint64_t plannedFrom = 0;
    std::uint64_t plannedTo = 0;
    // Reads handed to it, in turn: the next to hand out, and the one now served.
    std::uint64_t handed = 0;
    std::uint64_t serving = 0;
    std::condition_variable turn;
    std::uint64_t lastEnd = 0;  // where the last read served ended
    keptBytes bytes{kKeptMost};
    bool aheadQueued = false;
    bool aheadRunning = false;
    // Reads waiting for the running read-ahead's bytes, and the furthest
    // byte they want.
    std::vector<std::shared_ptr<aheadWait>> waiting;
    std::uint64_t wanted = 0;
    // Where the decoding is: changed by the turn's holder under mu_.
    std::uint64_t decoded = 0;
  };
  using keptList = std::list<std::shared_ptr<kept>>;

  std::shared_ptr<kept> choose(std::size_t member, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t& ticket);
  std::shared_ptr<kept> holding(std::size_t member, std::uint64_t offset, std::uint64_t length);
  Result<std::size_t> serve(kept& k, std::uint64_t offset, std::span<char> buffer);
  bool keepUpTo(kept& k, std::uint64_t offset, std::unique_lock<std::mutex>& lock);
  std::shared_ptr<kept> aheadReaching(std::size_t member, std::uint64_t offset,
                                      std::uint64_t length);
  static void wakeWaiting(kept& k, bool all);
  bool worthAhead(const kept& k, std::uint64_t length) const;
  void queueAhead(const std::shared_ptr<kept>& k, std::uint64_t length);
  void decodeAhead(const std::shared_ptr<kept>& k, std::uint64_t length);
  void makeRoom(std::size_t member);

  makeCursor make_;
  std::size_t perMember_;
  std::size_t total_;
  std::mutex mu_;
  keptList kept_;  // the most recently used first
  std::shared_ptr<pieceStore> pieces_ = pieceStore::make();
  bool stopping_ = false;
  // Last: its threads end before what they use.
  workerPool ahead_;
};

}  // namespace kivpak::mount
