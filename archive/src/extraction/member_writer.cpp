#include "extraction/member_writer.h"

#include <algorithm>
#include <array>
#include <memory>

#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/selection.h"
#include "decoding/bzip2_blocks.h"
#include "decoding/decoder.h"
#include "extraction/progress_internal.h"

namespace kivpak {
namespace {

constexpr std::size_t kCopyBufferSize = 0x40000;

// Decoders draw their input 4,096 bytes at a time; the file is read in
// chunks of this size beneath them, so that a draw costs no system call
// (under Wine, each read of a file is a round trip to its server).
constexpr std::size_t kReadAheadSize = 0x20000;

// A bzip2 member of this many stored bytes holds several blocks of text.
constexpr std::int64_t kBlockParallelSize = 0x100000;

// The stored bytes of one member: positioned reads of the backup, ending after
// the member's length (or earlier, should the backup have become shorter).
// Small reads are served from a chunk read ahead; a read of a chunk or more
// goes to the file directly.
class memberBytes final : public byteSource {
 public:
  memberBytes(const fs::readOnlyFile& backup, std::int64_t offset, std::int64_t length)
      : backup_(backup), position_(offset), remaining_(length) {}

  readResult read(std::span<char> buffer) override {
    if (ahead_.empty() && buffer.size() < kReadAheadSize) {
      if (Error e = fill()) {
        return {0, e};
      }
    }
    if (ahead_.empty()) {
      return readFile(buffer);
    }
    const std::size_t n = std::min(buffer.size(), ahead_.size());
    std::copy_n(ahead_.data(), n, buffer.data());
    ahead_ = ahead_.subspan(n);
    return {n, {}};
  }

  // The bytes read ahead and not yet handed out, a chunk read first where
  // there are none: the start of a small member comes in the same read as
  // the rest of it. Not counted by whoever counts what read() hands out.
  Result<std::span<const char>> peek() {
    if (ahead_.empty()) {
      if (Error e = fill()) {
        return e;
      }
    }
    return ahead_;
  }

 private:
  Error fill() {
    if (remaining_ <= 0) {
      return {};
    }
    if (!chunk_) {
      // A small member needs no more than itself.
      chunkSize_ = static_cast<std::size_t>(
          std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(kReadAheadSize)));
      chunk_ = std::make_unique_for_overwrite<char[]>(chunkSize_);
    }
    const readResult filled = readFile(std::span<char>(chunk_.get(), chunkSize_));
    if (filled.error) {
      return filled.error;
    }
    ahead_ = std::span<const char>(chunk_.get(), filled.count);
    return {};
  }

  readResult readFile(std::span<char> buffer) {
    if (remaining_ <= 0) {
      return {};
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(buffer.size())));
    const Result<std::size_t> got = backup_.readAt(position_, buffer.first(want));
    if (!got.ok()) {
      return {0, got.error()};
    }
    if (got.value() == 0) {
      remaining_ = 0;
      return {};
    }
    position_ += static_cast<std::int64_t>(got.value());
    remaining_ -= static_cast<std::int64_t>(got.value());
    return {got.value(), {}};
  }

  const fs::readOnlyFile& backup_;
  std::int64_t position_;
  std::int64_t remaining_;
  std::unique_ptr<char[]> chunk_;  // made on the first small read
  std::size_t chunkSize_ = 0;
  std::span<const char> ahead_;  // read from the file, not yet handed out
};

// Opens the decoder that the compression name and, for "zlib", the member's
// first two bytes call for.
Result<std::unique_ptr<decode::decoder>> openDecoder(const memberJob& job, memberBytes& stored,
                                                     byteSource& source) {
  if (job.compression == kBzip2) {
    if (job.jobs < 2 || job.entry.length < kBlockParallelSize) {
      return decode::openBzip2(source);
    }
    // The sequential decoder that takes over on damage reads the stored bytes
    // again, uncounted.
    return decode::openBzip2Blocks(
        source, job.jobs,
        [&job](std::uint64_t offset) {
          const auto skipped = static_cast<std::int64_t>(offset);
          return Result<std::unique_ptr<byteSource>>(std::make_unique<memberBytes>(
              job.backup, job.entry.offset + skipped, job.entry.length - skipped));
        },
        job.ctx);
  }
  if (job.compression == kDeflate) {
    return decode::openDeflate(source);
  }
  // "zlib": gzip data starts with 1F 8B. The two bytes are looked at before
  // they are handed out, so they are neither counted nor reported. A member
  // shorter than them is looked at where it lies, bytes after it included.
  std::array<char, 2> magic{};
  const Result<std::span<const char>> start = stored.peek();
  if (!start.ok()) {
    return start.error();
  }
  if (start.value().size() >= magic.size()) {
    std::copy_n(start.value().data(), magic.size(), magic.data());
  } else {
    const Result<std::size_t> sniffed = job.backup.readAt(job.entry.offset, magic);
    if (!sniffed.ok()) {
      return sniffed.error();
    }
    if (sniffed.value() < magic.size()) {
      return fail("read %s: unexpected end of file", {messageName(job.entry.name)});
    }
  }
  if (magic[0] == '\x1F' && magic[1] == '\x8B') {
    Result<std::unique_ptr<decode::decoder>> gzip = decode::openGzip(source);
    if (!gzip.ok()) {
      return fail(msg::kCannotOpenGzip, {messageName(job.entry.name), gzip.error().message()});
    }
    return gzip;
  }
  Result<std::unique_ptr<decode::decoder>> zlib = decode::openZlib(source);
  if (!zlib.ok()) {
    return fail(msg::kCannotDecompressZlib, {messageName(job.entry.name), zlib.error().message()});
  }
  return zlib;
}

// Cancel is looked at for every buffer written, not only when input is drawn:
// a few kilobytes of compressed input can decode to gigabytes.
Error copyAll(byteSource& source, byteSink& target, const std::stop_token& ctx) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  while (true) {
    if (ctx.stop_requested()) {
      return errCancelled();
    }
    const readResult r = source.read(std::span<char>(buffer.get(), kCopyBufferSize));
    if (r.count > 0) {
      if (Error e = target.write(std::span<const char>(buffer.get(), r.count))) {
        return e;
      }
    }
    if (r.error) {
      return r.error;
    }
    if (r.count == 0) {
      return {};
    }
  }
}

}  // namespace

Result<std::string> readableCompression(const archiveInfo* info) {
  if (info == nullptr) {
    return fail(msg::kNoBackupLoaded);
  }
  if (info->encrypted) {
    return fail(msg::kEncryptedNotSupported);
  }
  return normalizedCompression(info->compression);
}

Error memberFailure(const std::stop_token& ctx, const archiveEntry& entry, const Error& error) {
  return ctx.stop_requested()
             ? errCancelled()
             : fail(msg::kErrorExtracting, {messageName(entry.name), error.message()});
}

Error writeMember(const memberJob& job) {
  memberBytes stored(job.backup, job.entry.offset, job.entry.length);
  countReader counted(stored, job.ctx, job.processed, job.onRead);
  const bool compressed =
      !job.compression.empty() && job.entry.length > 0 && !isStoredAsIs(job.entry.name);

  std::unique_ptr<decode::decoder> decoder;
  if (compressed) {
    Result<std::unique_ptr<decode::decoder>> opened = openDecoder(job, stored, counted);
    if (!opened.ok()) {
      return opened.error();
    }
    decoder = std::move(opened).value();
  }
  byteSource& source = decoder ? static_cast<byteSource&>(*decoder) : counted;
  Error copied = copyAll(source, job.target, job.ctx);
  // Bytes after the stream that the decoder drew but never used would be lost
  // without a word: they fail the member like bytes it never drew.
  const bool unusedBytes = decoder && !copied && decoder->unusedInput() > 0;
  if (decoder) {
    Error closed = decoder->close();
    if (!copied) {
      copied = closed;
    }
  }
  if (copied) {
    return copied;
  }
  if (unusedBytes || job.processed - job.processedAtStart != job.entry.length) {
    return fail(msg::kUndecodableBlocks, {messageName(job.entry.name)});
  }
  return {};
}

}  // namespace kivpak
