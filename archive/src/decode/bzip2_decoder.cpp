// bzip2: streams one after another until the input ends.

#include <bzlib.h>

#include <array>
#include <limits>

#include "decode/decoder.h"

namespace kivpak::decode {
namespace {

const char* describe(int code) {
  switch (code) {
    // This can also come up after a sound stream, when the bytes that follow it do not start
    // another.
    case BZ_DATA_ERROR_MAGIC:
      return "bzip2: data is not a bzip2 stream";
    case BZ_DATA_ERROR:
      return "bzip2: corrupt data";
    case BZ_MEM_ERROR:
      return "bzip2: out of memory";
    default:
      return "bzip2: decoder failure";
  }
}

// Input is drawn when stream_ has used up buffer_, and decoded bytes go straight into the caller's
// buffer. stream_ points into buffer_, and the library's state points back at stream_, so the
// object must stay where it is.
class bzip2Decoder final : public decoder {
 public:
  explicit bzip2Decoder(byteSource& input) : input_(input) {}
  bzip2Decoder(const bzip2Decoder&) = delete;
  bzip2Decoder& operator=(const bzip2Decoder&) = delete;
  ~bzip2Decoder() override { (void)close(); }

  Error start() {
    const int ret = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (ret != BZ_OK) {
      return Error::make(describe(ret));
    }
    // Set only on success, so close() does not end a stream that was not started.
    open_ = true;
    return {};
  }

  // Returns as soon as some bytes are decoded, without waiting for a full buffer. No bytes and no
  // error mean the end.
  readResult read(std::span<char> buffer) override {
    if (ended_) {
      return {};
    }
    stream_.next_out = buffer.data();
    // The library counts in unsigned, so a larger buffer is filled in part.
    stream_.avail_out = static_cast<unsigned>(
        std::min<std::size_t>(buffer.size(), std::numeric_limits<unsigned>::max()));
    const unsigned room = stream_.avail_out;
    while (stream_.avail_out == room) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        if (Error e = fill()) {
          return {room - stream_.avail_out, e};
        }
      }
      const int ret = BZ2_bzDecompress(&stream_);
      if (ret == BZ_STREAM_END) {
        if (Error e = endOfStream()) {
          return {room - stream_.avail_out, e};
        }
        if (ended_) {
          break;
        }
        continue;
      }
      if (ret != BZ_OK) {
        return {room - stream_.avail_out, Error::make(describe(ret))};
      }
      // No input left, none to come and nothing written: another turn would change nothing, so the
      // stream was cut short.
      if (stream_.avail_in == 0 && inputEnded_ && stream_.avail_out == room) {
        return {0, Error::make("bzip2: unexpected end of compressed data")};
      }
    }
    return {room - stream_.avail_out, {}};
  }

  std::size_t unusedInput() const override { return ended_ ? stream_.avail_in : 0; }

  Error close() override {
    if (open_) {
      BZ2_bzDecompressEnd(&stream_);
      open_ = false;
    }
    return {};
  }

 private:
  Error fill() {
    const readResult r = input_.read(buffer_);
    stream_.next_in = buffer_.data();
    stream_.avail_in = static_cast<unsigned>(r.count);
    if (r.error) {
      return r.error;
    }
    // A read that gives no bytes and no error is the end of the input.
    inputEnded_ = r.count == 0;
    return {};
  }

  // A stream has ended: the next one follows while input remains.
  Error endOfStream() {
    // Whether another stream follows can be told only by having a byte of it, so an empty buffer
    // is filled first.
    if (stream_.avail_in == 0) {
      if (Error e = fill()) {
        return e;
      }
      if (inputEnded_) {
        ended_ = true;
        return {};
      }
    }
    // A fresh decoder state for the next stream, keeping both buffers' positions.
    const bz_stream positions = stream_;
    BZ2_bzDecompressEnd(&stream_);
    open_ = false;
    // Cleared before start(), as the library reads its allocator fields from here. The positions
    // go back afterwards, since bytes of the next stream may already be in buffer_.
    stream_ = bz_stream{};
    if (Error e = start()) {
      return e;
    }
    stream_.next_in = positions.next_in;
    stream_.avail_in = positions.avail_in;
    stream_.next_out = positions.next_out;
    stream_.avail_out = positions.avail_out;
    return {};
  }

  byteSource& input_;
  bz_stream stream_{};
  std::array<char, kInputBufferSize> buffer_{};
  bool open_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
};

}  // namespace

// No input is read yet, so data that is not bzip2 shows at the first read(). The input must
// outlive the decoder.
Result<std::unique_ptr<decoder>> openBzip2(byteSource& input) {
  auto d = std::make_unique<bzip2Decoder>(input);
  if (Error e = d->start()) {
    return e;
  }
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace kivpak::decode
