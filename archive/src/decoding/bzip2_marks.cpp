#include "decoding/bzip2_marks.h"

#include <array>

namespace kivpak::decode {
namespace {

constexpr std::uint64_t kMagicMask = (std::uint64_t{1} << 48) - 1;

// The values that the byte four places back from the one just read takes when
// a magic ends in it, at any shift. Only those windows are looked at closely,
// which passes over most of the data at one table lookup a byte.
constexpr std::array<bool, 256> kCoveredBytes = [] {
  std::array<bool, 256> table{};
  for (const std::uint64_t magic : {kBlockMagic, kStreamEndMagic}) {
    for (unsigned shift = 0; shift < 8; ++shift) {
      // The magic as it sits in the window, shift bits from its end.
      const std::uint64_t placed = magic << shift;
      table[(placed >> 32) & 0xFF] = true;
    }
  }
  return table;
}();

}  // namespace

void markScanner::feed(std::span<const unsigned char> piece, std::vector<bzip2Mark>& marks) {
  for (const unsigned char byte : piece) {
    window_ = window_ << 8 | byte;
    ++bytes_;
    // A magic that ends in this byte, at any shift, covers the window's byte
    // at bits 32..39 whole.
    if (bytes_ < 6 || !kCoveredBytes[(window_ >> 32) & 0xFF]) {
      continue;
    }
    // Magics that end in this byte, from the earliest start to the latest.
    for (unsigned shift = 8; shift-- > 0;) {
      const std::uint64_t value = (window_ >> shift) & kMagicMask;
      if (value != kBlockMagic && value != kStreamEndMagic) {
        continue;
      }
      const std::uint64_t end = bytes_ * 8 - shift;
      if (end < 48) {
        continue;
      }
      marks.push_back({end - 48, value == kStreamEndMagic});
    }
  }
}

std::uint32_t bitsAt(std::span<const unsigned char> data, std::uint64_t bit, unsigned count) {
  std::uint64_t value = 0;
  std::size_t index = static_cast<std::size_t>(bit / 8);
  unsigned have = 0;
  while (have < count + bit % 8) {
    value = value << 8 | data[index++];
    have += 8;
  }
  value >>= have - (count + bit % 8);
  return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << count) - 1));
}

void appendBits(std::span<const unsigned char> data, std::uint64_t first, std::uint64_t count,
                std::vector<unsigned char>& out) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>((count + 7) / 8));
  const std::size_t from = static_cast<std::size_t>(first / 8);
  const unsigned shift = static_cast<unsigned>(first % 8);
  const std::size_t whole = static_cast<std::size_t>(count / 8);
  for (std::size_t i = 0; i < whole; ++i) {
    const unsigned high = static_cast<unsigned>(data[from + i]) << shift;
    const unsigned low = shift == 0 ? 0 : data[from + i + 1] >> (8 - shift);
    out[start + i] = static_cast<unsigned char>(high | low);
  }
  if (const unsigned rest = static_cast<unsigned>(count % 8); rest > 0) {
    const std::uint32_t bits = bitsAt(data, first + whole * 8, rest);
    out[start + whole] = static_cast<unsigned char>(bits << (8 - rest));
  }
}

}  // namespace kivpak::decode
