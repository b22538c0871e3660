#pragma once
// The decoded bytes a member's cursor keeps for reads of them still to come:
// those it passed over to reach a later read, and those it decoded ahead of
// a reader. Kept in pieces, in order and without gaps, each let go once all
// its bytes were read, so that the reader's side shrinks while the decoding
// adds at the other. A piece never changes once kept: a read copies from it
// without the lock that guards the rest. Not synchronised; portable.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kivpak::mount {

struct keptPiece {
  std::uint64_t from = 0;  // the member's decoded offset of its first byte
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// Room for pieces, used again once a piece is let go: a fresh allocation
// of a piece's size comes from the system and goes back to it, each page
// faulted in anew, which costs a read straight through more than its copy.
// Any thread; kept alive by the pieces it gave.
class pieceStore : public std::enable_shared_from_this<pieceStore> {
 public:
  static std::shared_ptr<pieceStore> make() { return std::shared_ptr<pieceStore>(new pieceStore); }
  // Room for n bytes decoded from offset from, or nullptr where memory is short.
  std::shared_ptr<keptPiece> piece(std::uint64_t from, std::size_t n);

 private:
  pieceStore() = default;
  struct room {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  void giveBack(room r);

  std::mutex mu_;
  std::vector<room> spare_;
  std::size_t spareBytes_ = 0;
};

// Bytes of a read as they are kept, shared, to be copied out or sent as
// they are: each part in a piece it holds, or where piece is null in a
// buffer of the caller's.
struct keptSlice {
  struct part {
    std::shared_ptr<const keptPiece> piece;
    std::span<const char> bytes;
  };
  std::vector<part> parts;
  std::size_t size = 0;

  // Copies them to the start of buffer, which holds at least size bytes
  // (those already in place stay).
  void copyTo(std::span<char> buffer) const;
};

class keptBytes {
 public:
  // At most limit bytes, the oldest going first.
  explicit keptBytes(std::uint64_t limit) : limit_(limit) {}

  bool empty() const { return pieces_.empty(); }
  std::uint64_t from() const { return empty() ? 0 : pieces_.front().piece->from; }
  std::uint64_t end() const { return end_; }
  // Whether the member ends where they end.
  bool toEnd() const { return toEnd_; }

  // Whether all of [offset, offset + n) is kept, or all of it before the
  // member's end.
  bool holds(std::uint64_t offset, std::uint64_t n) const;

  // Keeps piece's bytes after those kept where they join them, else instead
  // of them; toEnd: the member ends where piece ends.
  void keep(std::shared_ptr<const keptPiece> piece, bool toEnd);

  // The kept bytes from offset on, up to n of them (none where offset is not
  // kept), counted as read.
  keptSlice take(std::uint64_t offset, std::size_t n);

  void clear();

 private:
  struct held {
    std::shared_ptr<const keptPiece> piece;
    std::size_t read = 0;
  };
  std::uint64_t limit_;
  std::deque<held> pieces_;
  std::uint64_t size_ = 0;
  std::uint64_t end_ = 0;
  bool toEnd_ = false;
};

}  // namespace kivpak::mount
