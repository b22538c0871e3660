// zlib, gzip and raw DEFLATE: one fast inflater with three wrappers. The
// library inflates the DEFLATE data and keeps the running checksum; the
// wrappers' headers and trailers are read here, so that every fault has a
// message of its own and no byte after a stream goes unseen.

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "decoding/stream_decoder.h"

namespace kivpak::decode {
namespace {

enum class wrapper { zlib, gzip, raw };

class inflateEngine {
 public:
  using stream = inflate_state;

  explicit inflateEngine(wrapper kind) : kind_(kind) {}

  std::string_view name() const {
    return kind_ == wrapper::zlib ? "zlib" : kind_ == wrapper::gzip ? "gzip" : "flate";
  }

  Error failure(std::string_view message) const { return fail("%s: %s", {name(), message}); }

  Error start(inflate_state& s) {
    isal_inflate_init(&s);
    // The library computes the checksum; the trailer is compared here.
    s.crc_flag = kind_ == wrapper::zlib   ? ISAL_ZLIB_NO_HDR
                 : kind_ == wrapper::gzip ? ISAL_GZIP_NO_HDR
                                          : ISAL_DEFLATE;
    phase_ = kind_ == wrapper::raw ? phase::body : phase::header;
    isal_gzip_header_init(&gzipHeader_);
    startSeen_ = 0;
    count_ = 0;
    return {};
  }

  void end(inflate_state&) const {}

  // One step of the stream: header, body or trailer. True once the stream
  // has ended, its trailer checked.
  Result<bool> step(inflate_state& s) {
    switch (phase_) {
      case phase::header: {
        const Result<bool> done = header(s);
        if (done.ok() && done.value()) {
          headerRead();
        }
        return done.ok() ? Result<bool>(false) : done;
      }
      case phase::body:
        return body(s);
      case phase::trailer:
        return trailer(s);
    }
    return false;
  }

  void headerRead() { phase_ = phase::body; }

  // Reads as much of the header as the input holds: true once it is whole.
  Result<bool> header(inflate_state& s) {
    if (kind_ == wrapper::gzip) {
      // The first four bytes are checked as they come: the magic bytes, so
      // that a few stray bytes after a member read as a wrong header rather
      // than a short one; then the method; then the flags, whose reserved
      // bits the library lets through though they may announce fields it
      // would not skip.
      constexpr std::array<std::uint8_t, 2> kMagic{0x1F, 0x8B};
      constexpr std::uint8_t kReservedFlags = 0xE0;
      for (std::size_t i = 0; startSeen_ < 4 && i < s.avail_in; ++i, ++startSeen_) {
        const std::uint8_t byte = s.next_in[i];
        if (startSeen_ < kMagic.size() && byte != kMagic[startSeen_]) {
          return failure("incorrect header check");
        }
        if (startSeen_ == 2 && byte != 8) {
          return failure("unknown compression method");
        }
        if (startSeen_ == 3 && (byte & kReservedFlags) != 0) {
          return failure("unknown header flags set");
        }
      }
      const int ret = isal_read_gzip_header(&s, &gzipHeader_);
      if (ret == ISAL_DECOMP_OK) {
        return true;
      }
      if (ret == ISAL_END_INPUT) {
        return false;
      }
      return failure(ret == ISAL_UNSUPPORTED_METHOD   ? "unknown compression method"
                     : ret == ISAL_INCORRECT_CHECKSUM ? "header crc mismatch"
                                                      : "incorrect header check");
    }
    if (!take(s, 2)) {
      return false;
    }
    const unsigned cmf = held_[0];
    const unsigned flg = held_[1];
    count_ = 0;
    if ((cmf << 8 | flg) % 31 != 0) {
      return failure("incorrect header check");
    }
    if ((cmf & 0x0F) != 8) {
      return failure("unknown compression method");
    }
    if ((cmf >> 4) > 7) {
      return failure("invalid window size");
    }
    if ((flg & 0x20) != 0) {
      return failure("preset dictionary not supported");
    }
    return true;
  }

  bool chains() const { return kind_ == wrapper::gzip; }

  Error restart(inflate_state& s) { return start(s); }

 private:
  enum class phase { header, body, trailer };

  // True when the data ends and no trailer follows.
  Result<bool> body(inflate_state& s) {
    const int ret = isal_inflate(&s);
    if (ret != ISAL_DECOMP_OK) {
      return failure(ret == ISAL_INVALID_LOOKBACK ? "invalid distance too far back"
                     : ret == ISAL_INVALID_SYMBOL ? "invalid code"
                                                  : "invalid block");
    }
    if (s.block_state != ISAL_BLOCK_FINISH) {
      return false;
    }
    giveBackBufferedBytes(s);
    phase_ = phase::trailer;
    return kind_ == wrapper::raw;
  }

  // The library reads ahead up to 8 bytes into a bit buffer. At the end of
  // the data, the whole bytes left there belong to what follows (trailer,
  // next member, stray bytes), and go back in front of next_in: the pump
  // keeps room for them before its buffer.
  static void giveBackBufferedBytes(inflate_state& s) {
    const int padding = s.read_in_length % 8;
    const int bytes = s.read_in_length / 8;
    std::uint64_t bits = padding > 0 ? s.read_in >> padding : s.read_in;
    s.next_in -= bytes;
    s.avail_in += static_cast<uint32_t>(bytes);
    for (int i = 0; i < bytes; ++i, bits >>= 8) {
      s.next_in[i] = static_cast<uint8_t>(bits);
    }
    s.read_in = 0;
    s.read_in_length = 0;
  }

  Result<bool> trailer(inflate_state& s) {
    const std::size_t length = kind_ == wrapper::zlib ? 4 : 8;
    if (!take(s, length)) {
      return false;
    }
    count_ = 0;
    if (kind_ == wrapper::zlib) {
      const std::uint32_t adler = std::uint32_t{held_[0]} << 24 | std::uint32_t{held_[1]} << 16 |
                                  std::uint32_t{held_[2]} << 8 | held_[3];
      if (adler != s.crc) {
        return failure("incorrect data check");
      }
      return true;
    }
    const auto le32 = [this](std::size_t at) {
      return std::uint32_t{held_[at]} | std::uint32_t{held_[at + 1]} << 8 |
             std::uint32_t{held_[at + 2]} << 16 | std::uint32_t{held_[at + 3]} << 24;
    };
    if (le32(0) != s.crc) {
      return failure("incorrect data check");
    }
    if (le32(4) != s.total_out) {
      return failure("incorrect length check");
    }
    return true;
  }

  // Collects length bytes of a header or trailer from the input, across
  // refills: true once they are all held.
  bool take(inflate_state& s, std::size_t length) {
    const std::size_t n = std::min<std::size_t>(length - count_, s.avail_in);
    std::memcpy(held_.data() + count_, s.next_in, n);
    s.next_in += n;
    s.avail_in -= static_cast<uint32_t>(n);
    count_ += n;
    return count_ == length;
  }

  wrapper kind_;
  phase phase_ = phase::header;
  isal_gzip_header gzipHeader_{};
  std::size_t startSeen_ = 0;
  std::array<std::uint8_t, 8> held_{};
  std::size_t count_ = 0;
};

using inflateDecoder = streamDecoder<inflateEngine>;

// Reads the zlib or gzip header at once, so that a damaged one fails the
// opening of the decoder.
Error readHeader(inflateDecoder& d) {
  inflate_state& s = d.state();
  while (true) {
    if (s.avail_in == 0) {
      if (Error e = d.fill()) {
        return e;
      }
      if (d.inputEnded()) {
        return fail(kTruncated, {d.engine().name()});
      }
    }
    const Result<bool> done = d.engine().header(s);
    if (!done.ok()) {
      return done.error();
    }
    if (done.value()) {
      d.engine().headerRead();
      return {};
    }
  }
}

Result<std::unique_ptr<decoder>> open(byteSource& input, wrapper kind) {
  auto d = std::make_unique<inflateDecoder>(input, inflateEngine(kind));
  if (Error e = d->start()) {
    return e;
  }
  if (kind != wrapper::raw) {
    if (Error e = readHeader(*d)) {
      return e;
    }
  }
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace

Result<std::unique_ptr<decoder>> openZlib(byteSource& input) {
  return open(input, wrapper::zlib);
}

Result<std::unique_ptr<decoder>> openGzip(byteSource& input) {
  return open(input, wrapper::gzip);
}

Result<std::unique_ptr<decoder>> openDeflate(byteSource& input) {
  return open(input, wrapper::raw);
}

}  // namespace kivpak::decode
