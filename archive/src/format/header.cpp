#include "archive/header.h"

#include <cstring>

#include "archive/messages.h"
#include "archive/text.h"

namespace kivpak {

Result<std::int64_t> parseNumber(std::string_view field) {
  while (!field.empty() && field.back() == '\0') {
    field.remove_suffix(1);
  }
  field = text::trimSpace(field);
  std::int64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') {
      return fail(msg::kInvalidNumber);
    }
    // Fields hold at most 14 digits, so this cannot overflow; the check keeps
    // a longer caller's input from doing so.
    if (value > (INT64_MAX - 9) / 10) {
      return fail(msg::kInvalidNumber);
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view trimField(std::string_view field) noexcept {
  // Most of a field is NUL padding: skip it in large blocks, then small ones.
  static constexpr char kZeros[512] = {};
  std::size_t n = field.size();
  for (const std::size_t block : {sizeof kZeros, std::size_t{32}}) {
    while (n >= block && std::memcmp(field.data() + n - block, kZeros, block) == 0) {
      n -= block;
    }
  }
  while (n > 0 && (field[n - 1] == '\0' || field[n - 1] == ' ')) {
    --n;
  }
  return field.substr(0, n);
}

std::string_view memberHeader::checksum() const noexcept {
  const std::string_view tail =
      field(kPrefixOffset + kPrefixWidth - kChecksumWidth, kChecksumWidth);
  return checksumPattern.matches(tail) ? tail : std::string_view{};
}

std::string_view memberHeader::prefix() const noexcept {
  const std::size_t width = checksum().empty() ? kPrefixWidth : kPrefixWidth - kChecksumWidth;
  return trimField(field(kPrefixOffset, width));
}

}  // namespace kivpak
