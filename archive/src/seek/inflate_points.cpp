// Seek points in DEFLATE data (zlib, gzip members one after another, raw),
// with zlib's inflater: it stops at every block boundary when asked, tells
// how many bits of the last byte it left, and resumes mid-byte (inflatePrime)
// with the window given back (inflateSetDictionary).

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "archive/messages.h"
#include "archive/progress.h"
#include "decoding/decoder.h"
#include "seek/seek_engine.h"

namespace kivpak::seek {
namespace {

// A DEFLATE back-reference reaches at most 32768 bytes back, so that many decoded bytes are all a
// resumed inflater needs.
constexpr std::size_t kWindowSize = 32768;

std::string_view nameOf(memberCoding coding) {
  return coding == memberCoding::zlib ? "zlib" : coding == memberCoding::gzip ? "gzip" : "flate";
}

// zlib's window bits for a stream of the coding from its start.
int windowBitsOf(memberCoding coding) {
  // 15 stands for a window of 2^15 = 32768 bytes behind a zlib header; 16 more makes zlib expect a
  // gzip wrapper, and the negative value raw data with no header or checksum.
  return coding == memberCoding::zlib ? 15 : coding == memberCoding::gzip ? 31 : -15;
}

Error zlibFailure(memberCoding coding, const z_stream& z, int ret) {
  if (ret == Z_NEED_DICT) {
    return fail(kDataError, {nameOf(coding), "preset dictionary not supported"});
  }
  if (ret == Z_MEM_ERROR) {
    return fail(kDataError, {nameOf(coding), "out of memory"});
  }
  return fail(kDataError, {nameOf(coding), z.msg != nullptr ? z.msg : "invalid data"});
}

// zlib's state, released with the object.
class inflater {
 public:
  inflater() = default;
  // zlib's internal state points back at the z_stream it was set up with, and a copy would free
  // the same state twice, so the object stays where it is.
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
  ~inflater() { end(); }

  // Can be called again on a used object: the old state is freed first, and zeroing z drops input
  // left from the last run. live_ is set only on success, so end never frees a state that was not
  // made.
  int init(int windowBits) {
    end();
    z = {};
    const int ret = inflateInit2(&z, windowBits);
    live_ = ret == Z_OK;
    return ret;
  }
  void end() {
    if (live_) {
      inflateEnd(&z);
      live_ = false;
    }
  }

  z_stream z{};

 private:
  bool live_ = false;
};

// The last min(total, 32 KiB) bytes decoded, from a ring the inflater writes
// into: where the ring holds them in order, one piece, else two.
std::string windowOf(const std::array<unsigned char, kWindowSize>& ring, std::uint64_t total) {
  if (total < kWindowSize) {
    return std::string(reinterpret_cast<const char*>(ring.data()), total);
  }
  // Past the first lap the oldest byte sits where the next would be written. With total = 100000,
  // split is 1696: the 31072 bytes from there to the ring's end come first, then the 1696 at its
  // start. This needs output to wrap exactly at the ring's end, as indexInflate has it.
  const std::size_t split = total % kWindowSize;
  std::string window(reinterpret_cast<const char*>(ring.data()) + split, kWindowSize - split);
  window.append(reinterpret_cast<const char*>(ring.data()), split);
  return window;
}

Result<std::string> compressWindow(const std::string& window) {
  uLongf length = compressBound(static_cast<uLong>(window.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                reinterpret_cast<const Bytef*>(window.data()), static_cast<uLong>(window.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return fail(kDataError, {"zlib", "cannot compress a window"});
  }
  out.resize(length);
  return out;
}

// A member's stored bytes from its start, in order, for the sequential
// decoders; read a chunk ahead, as they draw a few kilobytes at a time.
class storedSource final : public byteSource {
 public:
  explicit storedSource(storedBytes bytes) : bytes_(bytes) {}
  readResult read(std::span<char> buffer) override {
    if (ahead_.empty()) {
      const Result<std::size_t> got = bytes_.readAt(at_, chunk_);
      if (!got.ok()) {
        return {0, got.error()};
      }
      at_ += got.value();
      ahead_ = std::span<const char>(chunk_.data(), got.value());
    }
    const std::size_t n = std::min(buffer.size(), ahead_.size());
    std::copy_n(ahead_.data(), n, buffer.data());
    ahead_ = ahead_.subspan(n);
    return {n, {}};
  }

 private:
  storedBytes bytes_;
  std::uint64_t at_ = 0;
  std::array<char, kChunkSize> chunk_;
  std::span<const char> ahead_;
};

class inflateEngine final : public seekEngine {
 public:
  inflateEngine(storedBytes bytes, memberCoding coding, const windowStore& windows)
      : bytes_(bytes), coding_(coding), windows_(windows) {}

  Error start(const seekPoint* point) override {
    ended_ = false;
    rawGzip_ = false;
    // The decoder goes before source_ is replaced, since it was opened on that source. Whether
    // sequential_ is set also tells produce which of the two ways to decode.
    sequential_.reset();
    if (point == nullptr) {
      // From the start, the faster sequential decoder does the work, as in
      // an extraction; zlib is needed only to resume at a point.
      source_ = std::make_unique<storedSource>(bytes_);
      Result<std::unique_ptr<decode::decoder>> opened =
          coding_ == memberCoding::zlib   ? decode::openZlib(*source_)
          : coding_ == memberCoding::gzip ? decode::openGzip(*source_)
                                          : decode::openDeflate(*source_);
      if (!opened.ok()) {
        return opened.error();
      }
      sequential_ = std::move(opened).value();
      return {};
    }
    // Raw for every coding: a point lies past the member's header, so zlib must not look for one.
    if (inflater_.init(-15) != Z_OK) {
      return zlibFailure(coding_, inflater_.z, Z_MEM_ERROR);
    }
    // The block starts bits bits before the byte at at_.
    at_ = (point->bit + 7) / 8;
    // A point at bit 8003 gives at_ = 1001 and bits = 8008 - 8003 = 5: byte 1000 still holds 5
    // unread bits. A point on a byte boundary gives 0 and needs no priming.
    const int bits = static_cast<int>(at_ * 8 - point->bit);
    if (bits > 0) {
      char byte = 0;
      const Result<std::size_t> got = bytes_.readAt(at_ - 1, std::span(&byte, 1));
      if (!got.ok()) {
        return got.error();
      }
      if (got.value() != 1) {
        return fail(kTruncated, {nameOf(coding_)});
      }
      // DEFLATE uses a byte from its lowest bit up, so the unread bits are the high ones; with
      // bits = 5 the shift by 3 drops those the previous block used.
      const int value = static_cast<unsigned char>(byte) >> (8 - bits);
      if (inflatePrime(&inflater_.z, bits, value) != Z_OK) {
        return zlibFailure(coding_, inflater_.z, Z_DATA_ERROR);
      }
    }
    const Result<std::string> window = pointWindow(windows_, *point, coding_);
    if (!window.ok()) {
      return window.error();
    }
    const std::string& bytes = window.value();
    if (!bytes.empty() &&
        inflateSetDictionary(&inflater_.z, reinterpret_cast<const Bytef*>(bytes.data()),
                             static_cast<uInt>(bytes.size())) != Z_OK) {
      return zlibFailure(coding_, inflater_.z, Z_DATA_ERROR);
    }
    // Raw decoding stops before the gzip trailer, so endOfStream must step over it once.
    rawGzip_ = coding_ == memberCoding::gzip;
    return {};
  }

  Result<std::size_t> produce(std::span<char> buffer) override {
    if (sequential_) {
      const readResult got = sequential_->read(buffer);
      if (got.error) {
        return got.error;
      }
      return got.count;
    }
    z_stream& z = inflater_.z;
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out =
        static_cast<uInt>(std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
    const uInt room = z.avail_out;
    while (z.avail_out > 0 && !ended_) {
      if (z.avail_in == 0) {
        const Result<std::size_t> got = bytes_.readAt(at_, input_);
        if (!got.ok()) {
          return got.error();
        }
        at_ += got.value();
        z.next_in = reinterpret_cast<Bytef*>(input_.data());
        z.avail_in = static_cast<uInt>(got.value());
      }
      // With the stored bytes used up inflate is still called, as it may hold output that did not
      // fit before. Only when it then makes no progress is the data cut short.
      const bool noInput = z.avail_in == 0;
      const int ret = inflate(&z, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        if (Error e = endOfStream()) {
          return e;
        }
        continue;
      }
      if (ret == Z_BUF_ERROR && noInput) {
        return fail(kTruncated, {nameOf(coding_)});
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        return zlibFailure(coding_, z, ret);
      }
    }
    return static_cast<std::size_t>(room - z.avail_out);
  }

 private:
  // A stream ended: gzip members follow one another until the stored bytes
  // end; a raw stream resumed inside a gzip member leaves its trailer to skip.
  Error endOfStream() {
    z_stream& z = inflater_.z;
    if (coding_ != memberCoding::gzip) {
      ended_ = true;
      return {};
    }
    // at_ counts bytes drawn and avail_in those zlib left, so the difference is the first byte
    // after the stream: 65536 drawn with 100 left gives 65436, or 65444 once a raw stream's 8
    // trailer bytes (CRC-32 and size) are skipped.
    std::uint64_t next = at_ - z.avail_in;
    if (rawGzip_) {
      next += 8;
      rawGzip_ = false;
    }
    if (next >= static_cast<std::uint64_t>(bytes_.length)) {
      ended_ = true;
      return {};
    }
    at_ = next;
    // The buffered input is dropped and produce reads again from at_, which also works when the
    // trailer runs past the end of the chunk.
    z.avail_in = 0;
    // Switches from raw to gzip for the members that follow, whose headers and trailers zlib then
    // handles itself; the output position is kept, so one produce call can span members.
    if (inflateReset2(&z, 31) != Z_OK) {
      return zlibFailure(coding_, z, Z_DATA_ERROR);
    }
    return {};
  }

  storedBytes bytes_;
  memberCoding coding_;
  const windowStore& windows_;
  inflater inflater_;
  std::unique_ptr<storedSource> source_;  // with sequential_
  // Declared after source_, so it is destroyed first, while the source it was opened on still
  // exists.
  std::unique_ptr<decode::decoder> sequential_;
  std::array<char, kChunkSize> input_;  // filled before use
  std::uint64_t at_ = 0;                // the next stored byte to draw
  bool ended_ = false;
  bool rawGzip_ = false;  // decoding a gzip member's data without its wrapper
};

}  // namespace

Result<std::string> pointWindow(const windowStore& windows, const seekPoint& point,
                                memberCoding coding) {
  if (point.extra > kWindowSize || point.windowLength > compressBound(kWindowSize)) {
    return fail(kDataError, {nameOf(coding), "damaged seek point"});
  }
  std::string packed(point.windowLength, '\0');
  if (Error e = windows.readAt(point.window, packed)) {
    return e;
  }
  std::string window(kWindowSize, '\0');
  // uncompress fails if the data unpacks to more than 32768 bytes, and a shorter result must match
  // extra exactly, so a window of the wrong length never reaches the inflater.
  uLongf length = kWindowSize;
  if (uncompress(reinterpret_cast<Bytef*>(window.data()), &length,
                 reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      length != point.extra) {
    return fail(kDataError, {nameOf(coding), "damaged seek point"});
  }
  window.resize(length);
  return window;
}

std::unique_ptr<seekEngine> makeInflateEngine(storedBytes bytes, memberCoding coding,
                                              const windowStore& windows) {
  return std::make_unique<inflateEngine>(bytes, coding, windows);
}

// Inflates the whole member once, stopping at block boundaries, and records a point at the first
// boundary at least kSeekSpan decoded bytes after the last one. Points thus come out in ascending
// order, which the searches in seekCursor rely on.
Result<memberIndexed> indexInflate(storedBytes bytes, memberCoding coding,
                                   const std::stop_token& stop,
                                   const std::function<void(std::int64_t)>& onRead) {
  memberIndexed result;
  result.member.coding = coding;
  inflater state;
  z_stream& z = state.z;
  if (state.init(windowBitsOf(coding)) != Z_OK) {
    return zlibFailure(coding, z, Z_MEM_ERROR);
  }
  storedStream input(bytes, 0, stop, onRead);
  std::array<unsigned char, kWindowSize> ring{};
  // Counted here because inflateReset sets zlib's own totals back to zero at each gzip member,
  // while points are measured from the start of all the stored bytes.
  std::uint64_t totalIn = 0;
  std::uint64_t totalOut = 0;
  std::uint64_t lastPoint = 0;
  bool inputEnded = false;
  while (true) {
    if (z.avail_in == 0 && !inputEnded) {
      const Result<std::span<const char>> chunk = input.next();
      if (!chunk.ok()) {
        return chunk.error();
      }
      inputEnded = chunk.value().empty();
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.value().data()));
      z.avail_in = static_cast<uInt>(chunk.value().size());
    }
    // Output goes back to the ring's start only when the ring is full, which keeps totalOut %
    // kWindowSize equal to the write position. The first pass comes here too, as init leaves
    // avail_out at 0.
    if (z.avail_out == 0) {
      z.next_out = ring.data();
      z.avail_out = kWindowSize;
    }
    const uInt inBefore = z.avail_in;
    const uInt outBefore = z.avail_out;
    const int ret = inflate(&z, Z_BLOCK);
    totalIn += inBefore - z.avail_in;
    totalOut += outBefore - z.avail_out;
    if (ret == Z_STREAM_END) {
      // Another gzip member may follow; anything else after the data is
      // extraction's to name.
      if (coding == memberCoding::gzip && (z.avail_in > 0 || !inputEnded)) {
        if (z.avail_in == 0) {
          const Result<std::span<const char>> chunk = input.next();
          if (!chunk.ok()) {
            return chunk.error();
          }
          inputEnded = chunk.value().empty();
          z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.value().data()));
          z.avail_in = static_cast<uInt>(chunk.value().size());
        }
        if (z.avail_in > 0) {
          if (inflateReset(&z) != Z_OK) {
            return zlibFailure(coding, z, Z_DATA_ERROR);
          }
          continue;
        }
      }
      if (z.avail_in > 0 || totalIn != static_cast<std::uint64_t>(bytes.length)) {
        return fail(kTrailingBytes, {nameOf(coding)});
      }
      break;
    }
    if (ret == Z_BUF_ERROR && inputEnded && z.avail_in == 0) {
      return fail(kTruncated, {nameOf(coding)});
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      return zlibFailure(coding, z, ret);
    }
    // 128 marks a stop at a block boundary, or just past a header, and 64 the last block, after
    // which no block is left to resume at.
    const bool blockBoundary = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
    if (blockBoundary && totalOut >= lastPoint + kSeekSpan) {
      const std::string window = windowOf(ring, totalOut);
      const Result<std::string> packed = compressWindow(window);
      if (!packed.ok()) {
        return packed.error();
      }
      seekPoint point;
      point.decoded = totalOut;
      // The low three bits of data_type count the unused bits of the last byte taken: totalIn =
      // 1001 with 5 unused gives bit 8003, which start turns back into byte and bits.
      point.bit = totalIn * 8 - static_cast<std::uint64_t>(z.data_type & 7);
      point.window = result.windows.size();
      point.windowLength = static_cast<std::uint32_t>(packed.value().size());
      point.extra = static_cast<std::uint32_t>(window.size());
      result.windows += packed.value();
      result.points.push_back(point);
      lastPoint = totalOut;
    }
  }
  result.member.decodedSize = totalOut;
  result.member.pointCount = result.points.size();
  return result;
}

}  // namespace kivpak::seek
