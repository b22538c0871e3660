// The product's inflater against zlib's, on the same input in the same pieces.
// Input: one byte for the format (zlib, gzip, raw DEFLATE), two for the input
// chunk size, two for the output buffer size, then the compressed data.
//
// Where both accept, the output and the end of the stream must be the same.
// Where one refuses what the other accepts, the case must be one of the known
// differences below; anything else aborts.
#define ZLIB_CONST  // input the reference only reads
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunked_source.h"
#include "code_set.h"
#include "decoding/decoder.h"

namespace {

enum class format { zlib, gzip, raw };

struct setup {
  format kind;
  std::size_t chunk;
  std::size_t outSize;
  std::string_view data;
};

enum class verdict { accepted, refused, capped };

struct outcome {
  verdict end = verdict::refused;
  std::string out;
  std::size_t consumed = 0;  // input bytes the stream used, once accepted
  std::string message;       // why it was refused
};

// Enough to pass every buffer boundary many times; beyond it only the output
// so far is compared, so that a small bomb read through one-byte buffers
// stays seconds away from the timeout.
constexpr std::size_t kOutputCap = 8 << 20;

// Adds output; true once the cap is reached.
bool append(outcome& o, const void* bytes, std::size_t count) {
  o.out.append(static_cast<const char*>(bytes), std::min(count, kOutputCap - o.out.size()));
  if (o.out.size() < kOutputCap) {
    return false;
  }
  o.end = verdict::capped;
  return true;
}

outcome product(const setup& s) {
  using opener = kivpak::Result<std::unique_ptr<kivpak::decode::decoder>> (*)(kivpak::byteSource&);
  constexpr std::array<opener, 3> kOpeners{kivpak::decode::openZlib, kivpak::decode::openGzip,
                                           kivpak::decode::openDeflate};
  kivpak::fixture::chunkedSource source(std::string(s.data), s.chunk);
  auto opened = kOpeners[static_cast<std::size_t>(s.kind)](source);
  outcome o;
  if (!opened.ok()) {
    o.message = opened.error().message();
    return o;
  }
  kivpak::decode::decoder& decoder = *opened.value();
  std::vector<char> buffer(s.outSize);
  while (true) {
    const kivpak::readResult r = decoder.read(buffer);
    if (r.count > buffer.size()) {
      std::abort();
    }
    if (append(o, buffer.data(), r.count)) {
      break;
    }
    if (r.error) {
      o.message = r.error.message();
      break;
    }
    if (r.count == 0) {
      o.end = verdict::accepted;
      break;
    }
  }
  const std::size_t unused = decoder.unusedInput() + source.undrawn();
  if (const kivpak::Error e = decoder.close(); e && o.end == verdict::accepted) {
    o.end = verdict::refused;
    o.message = e.message();
  }
  o.consumed = s.data.size() - unused;
  return o;
}

int windowBits(format kind) {
  constexpr std::array<int, 3> kWindowBits{15, 31, -15};
  return kWindowBits[static_cast<std::size_t>(kind)];
}

// zlib's inflate with the product's member rules: gzip members follow one
// another until the input ends; a zlib or raw stream ends the data, and any
// bytes after it are left over.
outcome reference(const setup& s) {
  z_stream z{};
  if (inflateInit2(&z, windowBits(s.kind)) != Z_OK) {
    std::abort();
  }
  std::string_view rest = s.data;
  std::vector<unsigned char> buffer(s.outSize);
  outcome o;
  while (true) {
    if (z.avail_in == 0 && !rest.empty()) {
      const std::size_t n = std::min(s.chunk, rest.size());
      z.next_in = reinterpret_cast<const unsigned char*>(rest.data());
      z.avail_in = static_cast<uInt>(n);
      rest.remove_prefix(n);
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (append(o, buffer.data(), buffer.size() - z.avail_out)) {
      break;
    }
    const bool inputLeft = z.avail_in > 0 || !rest.empty();
    if (ret == Z_STREAM_END) {
      if (s.kind == format::gzip && inputLeft) {
        inflateReset(&z);
        continue;
      }
      o.end = verdict::accepted;
      o.consumed = s.data.size() - rest.size() - z.avail_in;
      break;
    }
    if (ret == Z_BUF_ERROR && !inputLeft) {
      o.message = "unexpected end of compressed data";
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      o.message = ret == Z_NEED_DICT ? "preset dictionary" : z.msg != nullptr ? z.msg : "error";
      break;
    }
  }
  inflateEnd(&z);
  return o;
}

// Where one inflater refuses what the other accepts, and why that is harmless.
struct knownDifference {
  std::string_view name;
  std::string_view why;
  bool (*matches)(const setup& s, const outcome& product, const outcome& zlib);
};

constexpr std::array kKnownDifferences{
    knownDifference{
        "incomplete Huffman code set",
        "the product's library builds its tables from a code set with unused codes, which a "
        "correct encoder never writes; a stream that uses one of them is still refused, and a "
        "wrapper's checksum still guards the output",
        // zlib's message names a code set; the refused block's header, read
        // again, shows that set incomplete rather than over-subscribed (which
        // both refuse); up to that block, both gave the same output.
        [](const setup& s, const outcome& product, const outcome& zlib) {
          constexpr std::array<std::string_view, 3> kMessages{
              "invalid code lengths set", "invalid literal/lengths set", "invalid distances set"};
          return zlib.end == verdict::refused && product.end != verdict::refused &&
                 std::find(kMessages.begin(), kMessages.end(), zlib.message) != kMessages.end() &&
                 product.out.starts_with(zlib.out) &&
                 kivpak::fuzz::refusedForIncompleteCodeSet(s.data, windowBits(s.kind),
                                                           s.kind == format::gzip);
        }},
};

void compare(const setup& s, const outcome& p, const outcome& z) {
  const bool pRefused = p.end == verdict::refused;
  const bool zRefused = z.end == verdict::refused;
  if (pRefused != zRefused) {
    for (const knownDifference& d : kKnownDifferences) {
      if (d.matches(s, p, z)) {
        return;
      }
    }
    std::abort();
  }
  if (pRefused) {
    // Before the fault, both decoded the same data.
    const std::size_t common = std::min(p.out.size(), z.out.size());
    if (p.out.compare(0, common, z.out, 0, common) != 0) {
      std::abort();
    }
    return;
  }
  if (p.end != z.end || p.out != z.out) {
    std::abort();
  }
  if (p.end == verdict::accepted && p.consumed != z.consumed) {
    std::abort();
  }
}

// Both inflaters are libraries built without the fuzzer's coverage, so their
// outcome is fed back instead: a new pair of verdicts and messages, or output
// of a new order of size, counts as new ground.
constexpr std::size_t kOutcomeSlots = 2048;
__attribute__((used, section("__libfuzzer_extra_counters")))
std::array<std::uint8_t, 2 * kOutcomeSlots>
    outcomeCounters;

void noteOutcome(format kind, const outcome& p, const outcome& z) {
  const std::size_t verdicts = static_cast<std::size_t>(kind) * 9 +
                               static_cast<std::size_t>(p.end) * 3 +
                               static_cast<std::size_t>(z.end);
  const std::size_t messages = std::hash<std::string>{}(p.message + '\n' + z.message);
  ++outcomeCounters[(messages ^ verdicts * 0x9E3779B9U) % kOutcomeSlots];
  ++outcomeCounters[kOutcomeSlots + verdicts * 64 + std::bit_width(p.out.size())];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const setup s{static_cast<format>(data[0] % 3), 1 + std::size_t{data[1]} + (data[2] << 8U),
                1 + std::size_t{data[3]} + (data[4] << 8U),
                std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5)};
  const outcome p = product(s);
  const outcome z = reference(s);
  noteOutcome(s.kind, p, z);
  compare(s, p, z);
  return 0;
}
