// The metadata reader: any document, however deep or damaged, gives hints
// or none, and the compression names map or fail with a message.
#include <cstdlib>

#include "archive/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kivpak::metadataHints hints =
      kivpak::archiveMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
  const kivpak::Result<std::string> name = kivpak::normalizedCompression(hints.compression);
  if (!name.ok() && name.error().message().empty()) {
    std::abort();
  }
  return 0;
}
