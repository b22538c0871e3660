#pragma once
// Members decoded ahead of a reader that walks the view. A walk of the tree
// (tar, cp -r, grep -r) reads the files in the order the view lists them,
// one after another, each once. Each read the kernel asks for is a round
// trip between the reader and the server, and the reader waits for its
// decoding: so while the reader takes one file, the next few are decoded on
// other threads and handed to the kernel before they are asked for. The
// kernel takes a file's bytes only once it has seen its name, in a listing
// of its folder: until then they are kept here.
//
// One file in every kReadAheadPace ahead is kept here instead, for the
// reader to ask for: its read says how far the walk has come, and asks for
// the next files in turn. Bounded memory; portable.
//
// A hand-over to the kernel may wait there for a page that a read of the
// same file holds, until a serving thread answers that read. So hand-overs
// run on a thread of their own, and nothing waits for it: not the decoding,
// which would then stop behind it, and never a read, which may be the one
// it waits for. A read never waits for the threads at all: bytes not decoded
// yet it decodes itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "archive/error.h"
#include "archive/worker_pool.h"

namespace kivpak::mount {

// Decoded bytes held here, at most.
inline constexpr std::uint64_t kReadAheadBytes = 8 * 1024 * 1024;
// Files decoded ahead of the reader, at most; the largest taken; and one in
// how many is kept for the reader's read.
inline constexpr std::size_t kReadAheadFiles = 32;
inline constexpr std::uint64_t kReadAheadLargest = 1024 * 1024;
inline constexpr std::size_t kReadAheadPace = 16;

// A file of the view, in the order a walk meets it.
struct walkFile {
  std::size_t member = 0;
  std::uint64_t size = 0;
};

// A member's decoded bytes, all of them.
struct decodedMember {
  std::unique_ptr<char[]> bytes;
  std::uint64_t size = 0;
};
using decodeMember = std::function<Result<decodedMember>(std::size_t member)>;
// Hands a member's bytes to the kernel: whether it took them. May wait in
// the kernel until a read is answered.
using deliverMember = std::function<bool(std::size_t member, std::span<const char> bytes)>;

class readAhead {
 public:
  // decode is called on up to threads threads (with none, nothing is read
  // ahead), deliver on one more (with none, nothing is handed over and the
  // reader reads every file from here).
  readAhead(std::vector<walkFile> walk, decodeMember decode, deliverMember deliver,
            unsigned threads, std::uint64_t bytes = kReadAheadBytes);
  // Waits for a hand-over in progress: by then the kernel must have ended
  // the connection, or its reads still be answered.
  ~readAhead();
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  // A reader is at member's start: the files after it in the walk are read
  // ahead, and those before it let go.
  void reading(std::size_t member);

  // The kernel has now seen the names of the members for which seen is true
  // (a listing of their folder went by): those held to be handed to it are.
  void seen(const std::function<bool(std::size_t member)>& seen);

  // Copies member's decoded bytes from offset into buffer: the count, or
  // nothing where none are decoded for it (not yet, or its decoding failed),
  // for the caller to decode them itself. Never waits for the threads; a
  // member not yet being decoded is then left to the caller.
  std::optional<std::size_t> read(std::size_t member, std::uint64_t offset, std::span<char> buffer);

 private:
  enum class stage { queued, decoding, decoded };
  struct held {
    std::size_t place = 0;      // in the walk
    std::uint64_t charged = 0;  // of heldBytes_
    stage at = stage::queued;
    bool deliver = false;     // to be handed to the kernel
    bool delivering = false;  // queued for the hand-over, or being handed
    // Once decoded: the bytes, or none where the decoding failed, the
    // kernel took them or a reader decoded them itself.
    std::shared_ptr<const decodedMember> bytes;
  };
  using heldMap = std::map<std::size_t, std::shared_ptr<held>>;
  void decodeAhead(std::size_t member, const std::shared_ptr<held>& h);
  void handOver(std::size_t member, const std::shared_ptr<held>& h);
  void deliverHeld(std::size_t member, const std::shared_ptr<held>& h);
  void forget(heldMap::iterator at);

  std::vector<walkFile> walk_;
  std::vector<std::size_t> placeOf_;  // by member; walk_.size() where not in the walk
  std::vector<std::size_t> ordinal_;  // by place: files before it that are read ahead
  decodeMember decode_;
  deliverMember deliver_;
  std::uint64_t bytes_;
  std::mutex mu_;
  heldMap held_;  // by member
  std::uint64_t heldBytes_ = 0;
  bool stopping_ = false;
  // Last, the decoding after the hand-over: their threads end before what
  // they use, and the decoding, which queues hand-overs, first.
  workerPool handOver_;
  workerPool pool_;
};

}  // namespace kivpak::mount
