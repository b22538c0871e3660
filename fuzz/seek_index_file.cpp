// The index file's reader: it comes from a cache folder, so it is outside
// input. Whatever the bytes, it refuses them or returns an index that a
// cursor may use as it is (every window it names lies among the windows),
// and that writes back as exactly the bytes read.
//
// The input is an index file without its checksum, which the target adds,
// so that the fuzzer reaches past the checksum; its key is "fuzz" and its
// member count is whatever the file says.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/seek_index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivpak;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(size)));
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<char>(crc >> (8 * i)));
  }
  std::size_t members = 0;
  if (size >= 24) {
    for (int i = 7; i >= 0; --i) {
      members = members << 8 | data[16 + i];
    }
  }
  const memoryWindows file(bytes);
  std::uint64_t windowsAt = 0;
  const Result<seekIndex> index = decodeSeekIndex(file, bytes.size(), "fuzz", members, windowsAt);
  if (!index.ok()) {
    return 0;
  }
  const std::string windows = bytes.substr(windowsAt, bytes.size() - 4 - windowsAt);
  const memoryWindows store(windows);
  for (const memberSeek& member : index.value().members) {
    for (std::uint64_t i = member.firstPoint; i < member.firstPoint + member.pointCount; ++i) {
      const seekPoint& point = index.value().points[i];
      if (member.coding != memberCoding::bzip2 && member.coding != memberCoding::stored) {
        std::string window(point.windowLength, '\0');
        if (store.readAt(point.window, window)) {
          std::abort();
        }
      }
    }
  }
  if (encodeSeekIndex("fuzz", index.value(), windows) != bytes) {
    std::abort();
  }
  return 0;
}
