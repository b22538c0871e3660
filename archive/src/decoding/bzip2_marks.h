#pragma once
// The bit-level view of bzip2 data that block-parallel decoding needs: where
// the 48-bit block and end-of-stream magics occur, at any bit offset, and
// the bits of a range copied out, re-aligned to a byte.

#include <cstdint>
#include <span>
#include <vector>

namespace kivpak::decode {

inline constexpr std::uint64_t kBlockMagic = 0x314159265359;
inline constexpr std::uint64_t kStreamEndMagic = 0x177245385090;

// One magic found in the data: the position of its first bit, counted from
// the first bit of the data (most significant bit first, as bzip2 packs them).
struct bzip2Mark {
  std::uint64_t bit = 0;
  bool streamEnd = false;  // the end-of-stream magic rather than a block's
};

// Finds every magic in data given piece by piece, in one linear pass with a
// 64-bit window. Marks come out in order of position.
class markScanner {
 public:
  // Scans the next piece of the data; appends the magics that end in it.
  void feed(std::span<const unsigned char> piece, std::vector<bzip2Mark>& marks);

 private:
  std::uint64_t window_ = 0;
  std::uint64_t bytes_ = 0;  // fed so far
};

// count (at most 32) bits from bit position bit of data, the first one most
// significant; data must hold them.
std::uint32_t bitsAt(std::span<const unsigned char> data, std::uint64_t bit, unsigned count);

// Appends bits [first, first + count) of data to out, starting at a byte
// boundary; the last byte's unused bits are zero.
void appendBits(std::span<const unsigned char> data, std::uint64_t first, std::uint64_t count,
                std::vector<unsigned char>& out);

}  // namespace kivpak::decode
