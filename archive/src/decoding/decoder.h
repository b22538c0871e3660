#pragma once
// One interface for every decoder of member data. Each decoder draws its input
// from a byte source through a buffer of kInputBufferSize bytes and delivers
// the decoded bytes through read(); a read with no bytes and no error is the
// end of its data. Decoders are used by one thread at a time.

#include <cstddef>
#include <memory>

#include "archive/error.h"
#include "support/byte_source.h"

namespace kivpak::decode {

inline constexpr std::size_t kInputBufferSize = 4096;

class decoder : public byteSource {
 public:
  // Bytes drawn from the input but not used by the stream, once it has ended:
  // anything after the last stream still sitting in the input buffer.
  virtual std::size_t unusedInput() const = 0;
  // Releases the decoder; reports a failure the decoder noticed on the way.
  virtual Error close() = 0;
};

// A zlib stream (no preset dictionary); its header is read and checked at once.
Result<std::unique_ptr<decoder>> openZlib(byteSource& input);
// Gzip members one after another until the input ends; the first header is
// read and checked at once.
Result<std::unique_ptr<decoder>> openGzip(byteSource& input);
// One raw DEFLATE stream.
Result<std::unique_ptr<decoder>> openDeflate(byteSource& input);
// Bzip2 streams one after another until the input ends.
Result<std::unique_ptr<decoder>> openBzip2(byteSource& input);

}  // namespace kivpak::decode
