#pragma once
// The pieces behind seekCursor and indexMember: a member's stored bytes, and
// one engine per coding that resumes decoding at a seek point.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

#include "archive/seek_index.h"
#include "fs/file.h"

namespace kivpak::seek {

// The decoders' own words for what goes wrong.
inline constexpr std::string_view kDataError = "%s: %s";
inline constexpr std::string_view kTruncated = "%s: unexpected end of compressed data";
inline constexpr std::string_view kTrailingBytes = "%s: bytes after the end of the data";

// A member's stored bytes, read by position.
struct storedBytes {
  const fs::readOnlyFile& file;
  std::int64_t offset = 0;  // of the first stored byte in the file
  std::int64_t length = 0;

  // Reads from position at (within the member) into buffer, short only at the
  // member's end (or the file's, should it have become shorter).
  Result<std::size_t> readAt(std::uint64_t at, std::span<char> buffer) const;
};

// A sequential reader of stored bytes, a chunk at a time, that reports what
// it read and looks at cancellation before every read.
class storedStream {
 public:
  storedStream(storedBytes bytes, std::uint64_t at, std::stop_token stop,
               const std::function<void(std::int64_t)>& onRead)
      : bytes_(bytes), at_(at), stop_(std::move(stop)), onRead_(onRead) {}
  // The next chunk; empty at the end.
  Result<std::span<const char>> next();
  std::uint64_t position() const { return at_; }

 private:
  storedBytes bytes_;
  std::uint64_t at_;
  std::stop_token stop_;
  const std::function<void(std::int64_t)>& onRead_;
  std::unique_ptr<char[]> chunk_;
};

inline constexpr std::size_t kChunkSize = 0x10000;

// Decodes one member from a seek point on.
class seekEngine {
 public:
  virtual ~seekEngine() = default;
  // Starts decoding at point (null: the member's start).
  virtual Error start(const seekPoint* point) = 0;
  // Decodes on into buffer; 0 bytes at the member's end.
  virtual Result<std::size_t> produce(std::span<char> buffer) = 0;
};

// A DEFLATE point's window, the decoded bytes before it, as the index has it.
Result<std::string> pointWindow(const windowStore& windows, const seekPoint& point,
                                memberCoding coding);

std::unique_ptr<seekEngine> makeInflateEngine(storedBytes bytes, memberCoding coding,
                                              const windowStore& windows);
std::unique_ptr<seekEngine> makeBzip2Engine(storedBytes bytes, std::span<const seekPoint> points);

Result<memberIndexed> indexInflate(storedBytes bytes, memberCoding coding,
                                   const std::stop_token& stop,
                                   const std::function<void(std::int64_t)>& onRead);
Result<memberIndexed> indexBzip2(storedBytes bytes, const std::stop_token& stop,
                                 const std::function<void(std::int64_t)>& onRead);

}  // namespace kivpak::seek
