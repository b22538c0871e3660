#pragma once
// Random access into members' decoded bytes. One decoding pass over a member
// learns its decoded size and places to resume decoding from (seek points);
// a read then decodes from the nearest point before it, not from the start.
//
// DEFLATE data (zlib, gzip, raw) gets a point at a block boundary every
// kSeekSpan decoded bytes, with the 32 KiB of output before it, which the
// blocks after it may refer back to; bzip2 data a point at every block.
// Stored members need none.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// Decoded bytes between two DEFLATE seek points, at least.
inline constexpr std::uint64_t kSeekSpan = 4 * 1024 * 1024;

// How a member's stored bytes turn into its contents. The numbers are part of
// the index file's format.
enum class memberCoding : std::uint8_t { stored = 0, zlib = 1, gzip = 2, deflate = 3, bzip2 = 4 };

// A place to resume decoding from.
struct seekPoint {
  std::uint64_t decoded = 0;  // offset in the decoded member
  std::uint64_t bit = 0;      // first bit of the block in the member's stored bytes
  // DEFLATE: where the point's compressed window starts among the windows'
  // bytes; bzip2: the bit where the block ends.
  std::uint64_t window = 0;
  std::uint32_t windowLength = 0;  // DEFLATE: the compressed window's length
  // DEFLATE: the window's decoded length (at most 32 KiB); bzip2: the
  // stream's level, '1' to '9'.
  std::uint32_t extra = 0;

  bool operator==(const seekPoint&) const = default;
};

// One member's part of an index.
struct memberSeek {
  memberCoding coding = memberCoding::stored;
  std::uint64_t decodedSize = 0;
  std::uint64_t firstPoint = 0;  // in the index's points
  std::uint64_t pointCount = 0;

  bool operator==(const memberSeek&) const = default;
};

// The seek points of a backup's members, in the order of the entries indexed.
// The compressed windows are kept apart (a windowStore), read when needed.
struct seekIndex {
  std::vector<memberSeek> members;
  std::vector<seekPoint> points;

  bool operator==(const seekIndex&) const = default;
};

// Where the compressed windows are: the index file, or memory.
class windowStore {
 public:
  virtual ~windowStore() = default;
  // Reads exactly buffer.size() bytes from offset, or fails.
  virtual Error readAt(std::uint64_t offset, std::span<char> buffer) const = 0;
};

class memoryWindows final : public windowStore {
 public:
  explicit memoryWindows(std::string bytes) : bytes_(std::move(bytes)) {}
  Error readAt(std::uint64_t offset, std::span<char> buffer) const override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What indexing one member learnt: its part of an index, with its points'
// windows at offsets into windows.
struct memberIndexed {
  memberSeek member;  // firstPoint 0
  std::vector<seekPoint> points;
  std::string windows;
};

// The coding that the compression name ("", "zlib", "bzip2", "deflate") and,
// for "zlib", the member's first two bytes call for, as extraction decides
// it. Fails when the member is too short to tell.
Result<memberCoding> memberCodingOf(const backupFile& backup, const archiveEntry& entry,
                                    std::string_view compression);

// Decodes the member once to learn its size and its seek points, checking its
// data as far as the coding allows (checksums, lengths, every stored byte
// used). onRead is told of every stored byte read, when set. A failure means
// the member is not to be offered: ask extraction's decoders for the reason.
// Cancelled through stop (errCancelled).
Result<memberIndexed> indexMember(const backupFile& backup, const archiveEntry& entry,
                                  memberCoding coding, std::stop_token stop = {},
                                  const std::function<void(std::int64_t)>& onRead = {});

// Adds one member's result to an index, its windows to windows.
void appendMember(seekIndex& index, std::string& windows, memberIndexed indexed);

// Whether a member's part of an index agrees with the backup, as far as a
// look at its stored bytes' first bytes can tell: the coding that
// memberCodingOf gives, a stored member as long as its stored bytes, and
// every seek point inside them. For an index read back from a file, which
// is refused where it does not.
Error checkIndexed(const backupFile& backup, const archiveEntry& entry,
                   std::string_view compression, const seekIndex& index, std::size_t member);

// What the cursors of one index have found of its truth, shared between
// them. An index read back from a file is checked as it is used: each DEFLATE
// seek point before its first use, by decoding up to it from the point
// before (or the member's start) and comparing its window. Once any check
// fails, or decoding from a point fails, the index is false: the cursors
// decode from members' starts from then on, and the caller is to drop it.
// An index this process made itself is trusted. Any thread.
class seekChecks {
 public:
  seekChecks(std::size_t points, bool trusted);

  bool trusted() const { return trusted_; }
  bool checked(std::size_t point) const { return trusted_ || checked_[point].load(); }
  void markChecked(std::size_t point) { checked_[point].store(true); }
  // Once set, stays set.
  void markFalse() { false_.store(true); }
  bool foundFalse() const { return false_.load(); }

 private:
  bool trusted_;
  std::unique_ptr<std::atomic<bool>[]> checked_;
  std::atomic<bool> false_{false};
};

// Reads one member's decoded bytes at any offset, decoding from the nearest
// seek point before it. It keeps its decoder where a read ended, so that the
// next read at or after that offset continues from there. A read that
// reaches the member's end also finds that its decoding ends there. One
// thread at a time; the backup, index, windows and checks must outlive it.
// Without checks, the index is trusted.
class seekCursor {
 public:
  seekCursor(const backupFile& backup, const archiveEntry& entry, const seekIndex& index,
             std::size_t member, const windowStore& windows, seekChecks* checks = nullptr);
  ~seekCursor();
  seekCursor(const seekCursor&) = delete;
  seekCursor& operator=(const seekCursor&) = delete;

  // Fills buffer from decoded offset offset, short only at the member's end.
  // Fails when the stored bytes no longer decode as indexed.
  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer);

  // The decoded offset that the next read would continue from.
  std::uint64_t position() const;

  class engine;

 private:
  const backupFile& backup_;
  const archiveEntry& entry_;
  const memberSeek& member_;
  std::unique_ptr<engine> engine_;
};

}  // namespace kivpak
