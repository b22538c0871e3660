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

#include <condition_variable>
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
// Hands a member's bytes to the kernel: whether it took them.
using deliverMember = std::function<bool(std::size_t member, std::span<const char> bytes)>;

class readAhead {
 public:
  // decode and deliver are called on the threads (up to threads; with none,
  // nothing is read ahead).
  readAhead(std::vector<walkFile> walk, decodeMember decode, deliverMember deliver,
            unsigned threads, std::uint64_t bytes = kReadAheadBytes);
  ~readAhead();
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  // A reader is at member's start: the files after it in the walk are read
  // ahead, and those before it let go.
  void reading(std::size_t member);

  // The kernel has now seen the names of the members for which seen is true
  // (a listing of their folder went by): those held to be handed to it are.
  void seen(const std::function<bool(std::size_t member)>& seen);

  // Copies member's decoded bytes from offset into buffer, waiting where
  // they are being decoded: the count, or nothing when none are held for
  // it (or its decoding failed), for the caller to decode itself.
  std::optional<std::size_t> read(std::size_t member, std::uint64_t offset, std::span<char> buffer);

 private:
  struct held {
    std::size_t place = 0;      // in the walk
    std::uint64_t charged = 0;  // of heldBytes_
    bool done = false;
    bool deliver = false;     // to be handed to the kernel; false once taken
    bool delivering = false;  // being handed now
    // Once done: the bytes, or none where the decoding failed or the kernel
    // took them.
    std::shared_ptr<const decodedMember> bytes;
  };
  using heldMap = std::map<std::size_t, std::shared_ptr<held>>;
  void decodeAhead(std::size_t member, const std::shared_ptr<held>& h);
  void deliverHeld(std::size_t member, const std::shared_ptr<held>& h);
  void forget(heldMap::iterator at);

  std::vector<walkFile> walk_;
  std::vector<std::size_t> placeOf_;  // by member; walk_.size() where not in the walk
  std::vector<std::size_t> ordinal_;  // by place: files before it that are read ahead
  decodeMember decode_;
  deliverMember deliver_;
  std::uint64_t bytes_;
  std::mutex mu_;
  std::condition_variable decoded_;
  heldMap held_;  // by member
  std::uint64_t heldBytes_ = 0;
  workerPool pool_;  // last: its threads end before what they use
};

}  // namespace kivpak::mount
