// The reference for the inflater's benchmark: zlib, gzip and raw DEFLATE
// decoded with zlib's inflate behind the same decoder interface, as the
// product did before it took ISA-L. Built only with
// -DKIVPAK_ZLIB_INFLATE_REFERENCE=ON (bench/wine_bench.sh); never shipped.

#include <zlib.h>

#include <array>

#include "decoding/stream_decoder.h"

namespace kivpak::decode {
namespace {

enum class wrapper { zlib, gzip, raw };

class inflateEngine {
 public:
  using stream = z_stream;

  explicit inflateEngine(wrapper kind) : kind_(kind) {}

  std::string_view name() const {
    return kind_ == wrapper::zlib ? "zlib" : kind_ == wrapper::gzip ? "gzip" : "flate";
  }

  Error failure(const char* message) const {
    return fail("%s: %s", {name(), message != nullptr ? message : "invalid data"});
  }

  Error start(z_stream& s) const {
    const int windowBits = kind_ == wrapper::zlib   ? MAX_WBITS
                           : kind_ == wrapper::gzip ? 16 + MAX_WBITS
                                                    : -MAX_WBITS;
    if (inflateInit2(&s, windowBits) != Z_OK) {
      return failure("cannot start the decoder");
    }
    return {};
  }

  void end(z_stream& s) const { inflateEnd(&s); }

  Result<bool> step(z_stream& s) const { return outcome(s, inflate(&s, Z_NO_FLUSH)); }

  // What one inflate call said: true at the end of a stream, or the error.
  Result<bool> outcome(const z_stream& s, int ret) const {
    if (ret == Z_STREAM_END) {
      return true;
    }
    if (ret == Z_NEED_DICT) {
      return failure("preset dictionary not supported");
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      return failure(s.msg);
    }
    return false;
  }

  // Gzip members follow one another; zlib and raw DEFLATE hold one stream.
  bool chains() const { return kind_ == wrapper::gzip; }

  Error restart(z_stream& s) const {
    inflateReset(&s);
    return {};
  }

 private:
  wrapper kind_;
};

using inflateDecoder = streamDecoder<inflateEngine>;

// Reads up to the end of the zlib or gzip header and checks it.
Error readHeader(inflateDecoder& d) {
  z_stream& s = d.state();
  std::array<Bytef, 1> unused{};
  while (true) {
    if (s.avail_in == 0) {
      if (Error e = d.fill()) {
        return e;
      }
      if (d.inputEnded()) {
        return fail(kTruncated, {d.engine().name()});
      }
    }
    s.next_out = unused.data();
    s.avail_out = static_cast<uInt>(unused.size());
    const Result<bool> stepped = d.engine().outcome(s, inflate(&s, Z_BLOCK));
    if (!stepped.ok()) {
      return stepped.error();
    }
    // Bit 7 tells that inflate stopped right after the header.
    if ((s.data_type & 128) != 0) {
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
