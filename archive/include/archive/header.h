#pragma once
// The fixed member header of a backup: a backup is a flat run of members, each
// a header of headerSize bytes followed at once by the member's data. There is
// no file header, index or trailer; a header with an empty name ends the run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/error.h"

namespace kivpak {

inline constexpr std::size_t headerSize = 4377;

// A fixed pattern of the form "^[a-fA-F0-9]{N}$": exactly N characters, each
// an ASCII digit or a letter a to f in either case, and nothing else.
struct hexDigitsPattern {
  std::size_t count;
  constexpr bool matches(std::string_view s) const noexcept {
    return s.size() == count && std::all_of(s.begin(), s.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
  }
};

// "^[a-fA-F0-9]{8}$", tested against the last 8 bytes of the prefix field
// exactly as they stand. Built at compile time; read-only from any thread.
inline constexpr hexDigitsPattern checksumPattern{8};

// Reads a size or mtime field: trailing NULs dropped, then white space at both
// ends; nothing left is 0; otherwise only ASCII digits are allowed (no sign).
// Error: "invalid number in archive header". Pure; any thread.
Result<std::int64_t> parseNumber(std::string_view field);

// A field's text with every trailing NUL byte and space removed, in any mix.
std::string_view trimField(std::string_view field) noexcept;

// A read-only view of one header's bytes. The fields are byte ranges; nothing
// is decoded or validated as UTF-8 here.
class memberHeader {
 public:
  static constexpr std::size_t kNameOffset = 0, kNameWidth = 255;         // file name
  static constexpr std::size_t kSizeOffset = 255, kSizeWidth = 14;        // data length
  static constexpr std::size_t kMtimeOffset = 269, kMtimeWidth = 12;      // Unix seconds
  static constexpr std::size_t kPrefixOffset = 281, kPrefixWidth = 4096;  // folder
  static constexpr std::size_t kChecksumWidth = 8;  // optional tail of the prefix

  explicit memberHeader(std::span<const char, headerSize> bytes) noexcept : bytes_(bytes) {}

  // The name, trimmed; empty for the end marker.
  std::string_view name() const noexcept { return trimField(field(kNameOffset, kNameWidth)); }
  std::string_view sizeField() const noexcept { return field(kSizeOffset, kSizeWidth); }
  std::string_view mtimeField() const noexcept { return field(kMtimeOffset, kMtimeWidth); }
  // The checksum tail exactly as stored, or empty when the tail does not match.
  std::string_view checksum() const noexcept;
  // The prefix, trimmed: the first 4088 bytes of the field when it carries a
  // checksum tail, all 4096 otherwise.
  std::string_view prefix() const noexcept;

 private:
  std::string_view field(std::size_t offset, std::size_t width) const noexcept {
    return {bytes_.data() + offset, width};
  }
  std::span<const char, headerSize> bytes_;
};

}  // namespace kivpak
