/*
 * Turns a byte count into short text in units of 1024: the size picks the unit, and a shared
 * helper prints the scaled value.
 */
#include "job/format_bytes.h"

#include <array>
#include <charconv>

namespace kivpak {
namespace {

std::string fixed(double value, int decimals, const char* unit) {
  std::array<char, 64> buffer{};
  // to_chars never looks at the locale, and rounds like printf.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, decimals);
  (void)ec;  // 64 characters hold any double below 2^63 / 2^10
  return std::string(buffer.data(), end) + unit;
}

}  // namespace

std::string formatBytes(std::int64_t n) {
  constexpr std::int64_t kKiB = std::int64_t{1} << 10;
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  const auto value = static_cast<double>(n);
  // Zero and negative counts end here as well.
  if (n < kKiB) {
    return std::to_string(n) + " B";
  }
  // The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, still under kMiB, gives
  // "1024.0 KB".
  if (n < kMiB) {
    return fixed(value * 0x1p-10, 1, " KB");
  }
  if (n < kGiB) {
    return fixed(value * 0x1p-20, 1, " MB");
  }
  return fixed(value * 0x1p-30, 2, " GB");
}

}  // namespace kivpak
