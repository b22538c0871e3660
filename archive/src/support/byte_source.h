#pragma once
// The one way bytes flow through the core: the backup's stored data, the
// decoders over it and the counting reader over them all read alike.

#include <cstddef>
#include <span>

#include "archive/error.h"

namespace kivpak {

// The result of one read: the bytes placed in the buffer and an error, both
// possibly at once. No bytes and no error means the end of the data.
struct readResult {
  std::size_t count = 0;
  Error error;
};

// Something to read bytes from, a buffer at a time.
class byteSource {
 public:
  virtual ~byteSource() = default;
  // Reads at most buffer.size() bytes (buffer is never empty).
  virtual readResult read(std::span<char> buffer) = 0;
};

}  // namespace kivpak
