#pragma once
// The index file: a backup's seek points kept between mounts, so that the
// second one needs no decoding pass. Versioned, keyed by whatever the caller
// says the index belongs to, and checksummed whole; anything else (damaged,
// another backup's, an older format) is refused, for the caller to rebuild.
//
// Layout, little-endian: the magic "KIVPAKIX", the format's version (u32),
// the key's length (u32), the counts of members and points and the windows'
// length (u64 each), the key, the members (32 bytes each: coding, decoded
// size, first point, point count), the points (32 bytes each: decoded offset,
// bit, window, window length u32, extra u32), the windows, and the CRC-32 of
// everything before it (u32).

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/error.h"
#include "archive/seek_index.h"

namespace kivpak {

// Raised whenever the layout or the meaning of a field changes.
inline constexpr std::uint32_t kSeekIndexVersion = 1;

// The bytes of an index file.
std::string encodeSeekIndex(std::string_view key, const seekIndex& index, std::string_view windows);

// Reads an index file of size bytes from file, refusing anything that is not
// an index of exactly key with members members (a checksum, a version, a key
// or a structure that does not fit). windowsAt receives where its windows
// start in the file.
Result<seekIndex> decodeSeekIndex(const windowStore& file, std::uint64_t size, std::string_view key,
                                  std::size_t members, std::uint64_t& windowsAt);

// Writes an index file at path through a temporary file made new beside it
// (never through a link), readable and writable by its owner only (0600),
// renamed into place once complete over whatever has the name, a link
// itself and never what it names.
Error writeSeekIndexFile(const std::string& path, std::string_view key, const seekIndex& index,
                         std::string_view windows);

// An index file opened and checked; serves its windows from the file. Any
// thread.
class seekIndexFile final : public windowStore {
 public:
  static Result<seekIndexFile> open(const std::string& path, std::string_view key,
                                    std::size_t members);
  // As open, from a file the caller opened and vetted itself: opened reads
  // its bytes by position, and it is size bytes long.
  static Result<seekIndexFile> read(std::unique_ptr<windowStore> opened, std::uint64_t size,
                                    std::string_view key, std::size_t members);
  seekIndexFile(seekIndexFile&&) noexcept;
  seekIndexFile& operator=(seekIndexFile&&) noexcept;
  ~seekIndexFile() override;

  const seekIndex& index() const { return index_; }
  Error readAt(std::uint64_t offset, std::span<char> buffer) const override;

  class file;

 private:
  seekIndexFile(std::unique_ptr<windowStore> opened, seekIndex index, std::uint64_t windowsAt,
                std::uint64_t windowsEnd);
  std::unique_ptr<windowStore> file_;
  seekIndex index_;
  std::uint64_t windowsAt_ = 0;
  std::uint64_t windowsEnd_ = 0;
};

}  // namespace kivpak
