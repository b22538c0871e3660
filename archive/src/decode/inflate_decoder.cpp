// zlib, gzip and raw DEFLATE: one inflater with three wrappers.

#include <zlib.h>

#include <array>
#include <limits>

#include "decode/decoder.h"

namespace kivpak::decode {
namespace {

constexpr std::string_view kTruncated = "%s: unexpected end of compressed data";

enum class wrapper { zlib, gzip, raw };

// The wrapper decides the header inflate expects and what happens after a stream ends. stream_
// points into buffer_, and zlib's state points back at stream_, hence no copies.
class inflateDecoder final : public decoder {
 public:
  inflateDecoder(byteSource& input, wrapper kind) : input_(input), kind_(kind) {}
  inflateDecoder(const inflateDecoder&) = delete;
  inflateDecoder& operator=(const inflateDecoder&) = delete;
  ~inflateDecoder() override { (void)close(); }

  Error start() {
    // zlib's own convention: a positive size expects a zlib header, 16 more a gzip header, and a
    // negative size no header at all.
    const int windowBits = kind_ == wrapper::zlib   ? MAX_WBITS
                           : kind_ == wrapper::gzip ? 16 + MAX_WBITS
                                                    : -MAX_WBITS;
    if (inflateInit2(&stream_, windowBits) != Z_OK) {
      return failure("cannot start the decoder");
    }
    open_ = true;
    return {};
  }

  // Reads up to the end of the zlib or gzip header and checks it.
  Error readHeader() {
    // inflate needs somewhere to write even when it is to stop before any data is decoded.
    std::array<Bytef, 1> unused{};
    while (true) {
      if (stream_.avail_in == 0) {
        if (Error e = fill()) {
          return e;
        }
        if (inputEnded_) {
          return fail(kTruncated, {name()});
        }
      }
      stream_.next_out = unused.data();
      stream_.avail_out = static_cast<uInt>(unused.size());
      // Z_BLOCK makes inflate stop at the header's end. Input left in buffer_ stays there for
      // read() to go on with.
      const int ret = inflate(&stream_, Z_BLOCK);
      if (ret == Z_NEED_DICT) {
        return failure("preset dictionary not supported");
      }
      // Z_BUF_ERROR means no progress was possible, not damage: the next turn brings more input.
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        return failure(stream_.msg);
      }
      // Bit 7 tells that inflate stopped right after the header.
      if ((stream_.data_type & 128) != 0) {
        return {};
      }
    }
  }

  // Returns once something is decoded, even if buffer is not full. No bytes and no error mean the
  // end.
  readResult read(std::span<char> buffer) override {
    if (ended_) {
      return {};
    }
    stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream_.avail_out =
        static_cast<uInt>(std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
    const uInt room = stream_.avail_out;
    while (stream_.avail_out == room) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        if (Error e = fill()) {
          return {room - stream_.avail_out, e};
        }
      }
      const int ret = inflate(&stream_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        if (Error e = endOfStream()) {
          return {room - stream_.avail_out, e};
        }
        if (ended_) {
          break;
        }
        // A gzip member may decode to nothing; the loop then goes on into the next one rather than
        // return an empty result, which would look like the end.
        continue;
      }
      if (ret == Z_NEED_DICT) {
        return {room - stream_.avail_out, failure("preset dictionary not supported")};
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        return {room - stream_.avail_out, failure(stream_.msg)};
      }
      // Nothing was written, and no input is left or to come, so the stream lacks its end.
      if (stream_.avail_in == 0 && inputEnded_ && stream_.avail_out == room) {
        return {0, fail(kTruncated, {name()})};
      }
    }
    return {room - stream_.avail_out, {}};
  }

  // Bytes drawn past the end of a zlib or raw stream, which belong to whatever follows it. Gzip
  // ends only once its input is used up, so it leaves none.
  std::size_t unusedInput() const override { return ended_ ? stream_.avail_in : 0; }

  Error close() override {
    if (open_) {
      inflateEnd(&stream_);
      open_ = false;
    }
    return {};
  }

 private:
  std::string_view name() const {
    return kind_ == wrapper::zlib ? "zlib" : kind_ == wrapper::gzip ? "gzip" : "flate";
  }

  Error failure(const char* message) {
    // zlib may leave msg null, so a general text stands in for it.
    return fail("%s: %s", {name(), message != nullptr ? message : "invalid data"});
  }

  // One draw of up to kInputBufferSize bytes from the input.
  Error fill() {
    const readResult r = input_.read(buffer_);
    stream_.next_in = reinterpret_cast<Bytef*>(buffer_.data());
    stream_.avail_in = static_cast<uInt>(r.count);
    if (r.error) {
      return r.error;
    }
    // No bytes without an error mark the end of the input.
    inputEnded_ = r.count == 0;
    return {};
  }

  // A stream has ended. Gzip goes on with the next member while input remains;
  // everything else ends here.
  Error endOfStream() {
    if (kind_ != wrapper::gzip) {
      ended_ = true;
      return {};
    }
    // The next member's first bytes may already be in buffer_; only an empty buffer needs a draw
    // to find out.
    if (stream_.avail_in == 0) {
      if (Error e = fill()) {
        return e;
      }
      if (inputEnded_) {
        ended_ = true;
        return {};
      }
    }
    // Keeps the window setting and the input and output positions, so the next member's header is
    // read from where this one stopped. Bytes that are no gzip header then fail in read().
    inflateReset(&stream_);
    return {};
  }

  byteSource& input_;
  wrapper kind_;
  z_stream stream_{};
  std::array<char, kInputBufferSize> buffer_{};
  bool open_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
};

// Reading the header here makes data of another format fail on opening, not at the first read().
Result<std::unique_ptr<decoder>> openWithHeader(byteSource& input, wrapper kind) {
  auto d = std::make_unique<inflateDecoder>(input, kind);
  if (Error e = d->start()) {
    return e;
  }
  if (Error e = d->readHeader()) {
    return e;
  }
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace

Result<std::unique_ptr<decoder>> openZlib(byteSource& input) {
  return openWithHeader(input, wrapper::zlib);
}

Result<std::unique_ptr<decoder>> openGzip(byteSource& input) {
  return openWithHeader(input, wrapper::gzip);
}

// Raw DEFLATE has no header to check, so bad data shows only in read().
Result<std::unique_ptr<decoder>> openDeflate(byteSource& input) {
  auto d = std::make_unique<inflateDecoder>(input, wrapper::raw);
  if (Error e = d->start()) {
    return e;
  }
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace kivpak::decode
