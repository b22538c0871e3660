// bzip2: streams one after another until the input ends.

#include <bzlib.h>

#include "decoding/stream_decoder.h"

namespace kivpak::decode {
namespace {

// Codes that do not describe the data, such as BZ_PARAM_ERROR or BZ_SEQUENCE_ERROR, end in the
// default message.
Error bzip2Error(int code) {
  switch (code) {
    case BZ_DATA_ERROR_MAGIC:
      return Error::make("bzip2: data is not a bzip2 stream");
    case BZ_DATA_ERROR:
      return Error::make("bzip2: corrupt data");
    case BZ_MEM_ERROR:
      return Error::make("bzip2: out of memory");
    default:
      return Error::make("bzip2: decoder failure");
  }
}

struct bzip2Engine {
  using stream = bz_stream;

  std::string_view name() const { return "bzip2"; }

  Error start(bz_stream& s) const {
    s = bz_stream{};  // the library's own allocator, asked for by null
    // The zeros select no diagnostic output and the faster algorithm, which takes more memory than
    // the small one.
    const int ret = BZ2_bzDecompressInit(&s, 0, 0);
    return ret == BZ_OK ? Error{} : bzip2Error(ret);
  }

  void end(bz_stream& s) const { BZ2_bzDecompressEnd(&s); }

  Result<bool> step(bz_stream& s) const {
    const int ret = BZ2_bzDecompress(&s);
    if (ret == BZ_STREAM_END) {
      return true;
    }
    // BZ_OK also comes back when the input runs out mid-stream, so false means only that the end
    // has not been reached.
    if (ret != BZ_OK) {
      return bzip2Error(ret);
    }
    return false;
  }

  bool chains() const { return true; }

  Error restart(bz_stream& s) const {
    // The old state must be freed first, since start() zeroes the struct and would lose the
    // pointer to it.
    end(s);
    return start(s);
  }
};

}  // namespace

Result<std::unique_ptr<decoder>> openBzip2(byteSource& input) {
  auto d = std::make_unique<streamDecoder<bzip2Engine>>(input, bzip2Engine{});
  if (Error e = d->start()) {
    return e;
  }
  return std::unique_ptr<decoder>(std::move(d));
}

}  // namespace kivpak::decode
