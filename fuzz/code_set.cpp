/*
 * Runs zlib over the stream to find the bit where the refused block starts, then parses that
 * block's header independently and weighs its code sets. refusedBlockStart yields the offset, a
 * bitReader starts there, and firstFaultyIsIncomplete decodes the code lengths and applies kraft
 * to each set in turn. An empty optional from either step means no verdict, which the caller gets
 * as false.
 */
#include "code_set.h"

#define ZLIB_CONST  // input the reference only reads
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kivpak::fuzz {
namespace {

// Where the block zlib refused begins, in bits from the start of stream.
std::optional<std::size_t> refusedBlockStart(std::string_view stream, int windowBits,
                                             bool members) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) {
    return std::nullopt;
  }
  z.next_in = reinterpret_cast<const unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> scratch(1 << 16);
  std::size_t blockStart = 0;
  std::optional<std::size_t> refused;
  while (true) {
    // The output is thrown away, so each pass reuses the whole buffer and a lack of output space
    // cannot stop the loop.
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    // Z_BLOCK stops after each wrapper header and each block's end, where
    // data_type tells the bits still unused in the last byte taken.
    const int ret = inflate(&z, Z_BLOCK);
    // inflateReset leaves next_in and avail_in alone, so the next member continues in place and
    // offsets still count from the start of the whole stream.
    if (ret == Z_STREAM_END && members && z.avail_in > 0) {
      inflateReset(&z);
      continue;
    }
    if (ret == Z_DATA_ERROR) {
      refused = blockStart;
      break;
    }
    // Also the way out at the final stream end, and on truncated input, where inflate can make no
    // progress and returns Z_BUF_ERROR.
    if (ret != Z_OK) {
      break;
    }
    // Only with this flag set is the unused bit count sure to be below eight. With 10 bytes taken
    // and 3 bits unused, the next block starts at bit 77.
    if ((z.data_type & 128) != 0) {
      blockStart = (stream.size() - z.avail_in) * 8 - static_cast<std::size_t>(z.data_type & 7);
    }
  }
  inflateEnd(&z);
  return refused;
}

class bitReader {
 public:
  bitReader(std::string_view data, std::size_t at) : data_(data), at_(at) {}
  // count bits, first bit lowest; nothing past the end of the data.
  std::optional<unsigned> bits(unsigned count) {
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i, ++at_) {
      if (at_ / 8 >= data_.size()) {
        return std::nullopt;
      }
      // Position 10 is bit 2 of byte 1.
      value |= ((static_cast<unsigned char>(data_[at_ / 8]) >> (at_ % 8)) & 1U) << i;
    }
    return value;
  }

 private:
  std::string_view data_;
  std::size_t at_;
};

enum class fill { complete, incomplete, overSubscribed };

constexpr unsigned kMaxBits = 15;

// Sums the code space in units of the longest code, so a length l takes 2^(15-l) of 32768. Lengths
// 1, 2, 2 give 16384 + 8192 + 8192, complete; 1, 2 fall short; 1, 1, 1 exceed it. Zero means an
// unused symbol. Lengths must not exceed kMaxBits, or the shift is invalid.
fill kraft(std::span<const unsigned> lengths) {
  std::uint32_t sum = 0;
  for (const unsigned l : lengths) {
    if (l > 0) {
      sum += 1U << (kMaxBits - l);
    }
  }
  constexpr std::uint32_t kFull = 1U << kMaxBits;
  return sum == kFull ? fill::complete : sum < kFull ? fill::incomplete : fill::overSubscribed;
}

// zlib lets a literal/length or distance set of one code of one bit pass.
bool singleOneBitCode(std::span<const unsigned> lengths) {
  unsigned codes = 0;
  unsigned longest = 0;
  for (const unsigned l : lengths) {
    codes += l > 0 ? 1 : 0;
    longest = std::max(longest, l);
  }
  return codes == 1 && longest == 1;
}

// Decodes one symbol of a complete canonical code, bit by bit.
std::optional<unsigned> decodeSymbol(bitReader& in, std::span<const unsigned> lengths) {
  std::array<unsigned, kMaxBits + 1> count{};
  for (const unsigned l : lengths) {
    ++count[l];
  }
  // code holds the bits read so far and first the lowest code of the current length. For lengths
  // {2, 1, 2} and bits 1, 1, the second round has code 3 and first 2, so the match is the second
  // symbol of length 2, symbol 2.
  int code = 0;
  int first = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    const std::optional<unsigned> bit = in.bits(1);
    if (!bit) {
      return std::nullopt;
    }
    code |= static_cast<int>(*bit);
    const int n = static_cast<int>(count[len]);
    if (code - n < first) {
      // The wanted symbol is this many along among those of this length.
      int along = code - first;
      for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] == len && along-- == 0) {
          return symbol;
        }
      }
    }
    first = (first + n) << 1;
    code <<= 1;
  }
  return std::nullopt;
}

// Whether the first faulty set of the dynamic block at start is incomplete.
std::optional<bool> firstFaultyIsIncomplete(bitReader in) {
  const std::optional<unsigned> type = in.bits(3);
  const std::optional<unsigned> hlit = in.bits(5);
  const std::optional<unsigned> hdist = in.bits(5);
  const std::optional<unsigned> hclen = in.bits(4);
  // The lowest of the three type bits marks the final block; the other two must be 2, a dynamic
  // block.
  if (!type || (*type >> 1) != 2 || !hlit || !hdist || !hclen) {
    return std::nullopt;
  }
  constexpr std::array<unsigned, 19> kOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<unsigned, 19> codeLengths{};
  // At most 15 + 4 = 19 entries, which fits the array; lengths not sent stay 0.
  for (unsigned i = 0; i < *hclen + 4; ++i) {
    const std::optional<unsigned> l = in.bits(3);
    if (!l) {
      return std::nullopt;
    }
    codeLengths[kOrder[i]] = *l;
  }
  // The one-code exception does not apply to this set, and decodeSymbol below relies on it being
  // complete.
  if (const fill f = kraft(codeLengths); f != fill::complete) {
    return f == fill::incomplete;
  }
  const unsigned literals = 257 + *hlit;
  const unsigned total = literals + 1 + *hdist;
  // Both sets share one run of lengths, since a repeat may cross from literals into distances;
  // they are split only afterwards.
  std::vector<unsigned> lengths;
  while (lengths.size() < total) {
    const std::optional<unsigned> symbol = decodeSymbol(in, codeLengths);
    if (!symbol) {
      return std::nullopt;
    }
    if (*symbol < 16) {
      lengths.push_back(*symbol);
      continue;
    }
    if (*symbol == 16 && lengths.empty()) {
      return std::nullopt;
    }
    const unsigned repeated = *symbol == 16 ? lengths.back() : 0;
    const std::optional<unsigned> extra = in.bits(*symbol == 16 ? 2 : *symbol == 17 ? 3 : 7);
    if (!extra) {
      return std::nullopt;
    }
    // Symbol 16 repeats the last length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to
    // 138. Symbol 18 with extra 5 adds 16 zeros.
    const unsigned times = *extra + (*symbol == 18 ? 11 : 3);
    if (lengths.size() + times > total) {
      return std::nullopt;
    }
    lengths.insert(lengths.end(), times, repeated);
  }
  const std::span<const unsigned> all(lengths);
  // The order matters: the first faulty set decides, even if the distance set has the opposite
  // fault.
  for (const std::span<const unsigned> set : {all.first(literals), all.subspan(literals)}) {
    const fill f = kraft(set);
    if (f == fill::overSubscribed) {
      return false;
    }
    if (f == fill::incomplete && !singleOneBitCode(set)) {
      return true;
    }
  }
  return std::nullopt;
}

}  // namespace

bool refusedForIncompleteCodeSet(std::string_view stream, int windowBits, bool members) {
  const std::optional<std::size_t> start = refusedBlockStart(stream, windowBits, members);
  if (!start) {
    return false;
  }
  return firstFaultyIsIncomplete(bitReader(stream, *start)).value_or(false);
}

}  // namespace kivpak::fuzz
