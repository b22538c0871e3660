// The inflater reads the zlib and gzip wrappers itself and puts back the
// bytes its library drew ahead; input arriving in pieces of any size must
// not change what comes out, what is refused, or what is left over.
#include <gtest/gtest.h>

#include <algorithm>

#include "chunked_source.h"
#include "compress.h"
#include "decoding/decoder.h"

namespace kivpak::decode {
namespace {

using fixture::chunkedSource;

// What one full decode gives. Data and error can both be filled, since a stream may fail after it
// has delivered output.
struct outcome {
  std::string data;
  std::string error;
  std::size_t unused = 0;  // drawn but not used, or never drawn
};

// Opens the stream and reads until an error or an empty read. A failed open comes back as an error
// with no data and an unused count of 0, so both kinds of failure are compared the same way.
outcome decode(Result<std::unique_ptr<decoder>> (*open)(byteSource&), const std::string& input,
               std::size_t chunk, std::size_t outSize) {
  chunkedSource source(input, chunk);
  Result<std::unique_ptr<decoder>> opened = open(source);
  if (!opened.ok()) {
    return {"", opened.error().message()};
  }
  outcome o;
  std::string buffer(outSize, '\0');
  while (true) {
    const readResult r = opened.value()->read(buffer);
    // The bytes are taken before the error is looked at, so a read that gives both loses neither.
    o.data.append(buffer.data(), r.count);
    if (r.error) {
      o.error = r.error.message();
      break;
    }
    if (r.count == 0) {
      break;
    }
  }
  // Where the stray bytes sit depends on the piece size: large pieces have already carried them to
  // the decoder, small ones may leave them in the source. Only the sum is the same for every size.
  o.unused = opened.value()->unusedInput() + source.undrawn();
  return o;
}

std::string text(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; s.size() < size; ++i) {
    s += "<?php echo " + std::to_string(i * 31 % 977) + "; ?>\n";
  }
  s.resize(size);
  return s;
}

// The member with FLG bits set; gzipCompress writes a plain header with none.
std::string withFlags(std::string member, char bits) {
  // FLG is the fourth byte of a gzip header. The OR keeps the bits already there, so a member from
  // withName can be given a second flag.
  member[3] = static_cast<char>(member[3] | bits);
  return member;
}

// The member with an original file name in its header.
std::string withName(std::string member, const std::string& name) {
  // The name goes right behind the ten fixed header bytes and needs its closing zero byte, which
  // is part of the inserted string. This position holds only while the header has no other
  // optional field.
  member.insert(10, name + '\0');
  return withFlags(std::move(member), 0x08);
}

struct inflateCase {
  std::string what;
  Result<std::unique_ptr<decoder>> (*open)(byteSource&);
  std::string input;
  std::string data;   // expected output
  std::string error;  // expected error, or empty
  bool leftover;      // bytes left after the stream
};

TEST(Inflate, InputInPiecesOfAnySize) {
  const std::string a = text(70000);
  const std::string b = text(300);
  std::string badLength = fixture::gzipCompress(a);
  // The last byte is the highest of the little-endian length field: 70000 becomes 70000 +
  // 16777216. The checksum before it still matches, so all of the data comes out before the length
  // is refused.
  badLength.back() ^= 1;
  std::string cutAdler = fixture::zlibCompress(b);
  // Two of the four checksum bytes remain: the body is whole, but the stream never ends properly.
  cutAdler.resize(cutAdler.size() - 2);
  const inflateCase cases[] = {
      {"zlib", openZlib, fixture::zlibCompress(a), a, "", false},
      {"zlib, empty", openZlib, fixture::zlibCompress(""), "", "", false},
      {"zlib, a stray byte", openZlib, fixture::zlibCompress(b) + "x", b, "", true},
      {"zlib, cut in its body", openZlib, fixture::zlibCompress(b).substr(0, 10 + 0), "",
       "zlib: unexpected end of compressed data", false},
      {"zlib, cut in its Adler-32", openZlib, cutAdler, b,
       "zlib: unexpected end of compressed data", false},
      {"deflate, a second stream", openDeflate,
       fixture::deflateCompress(b) + fixture::deflateCompress(a), b, "", true},
      {"gzip, three members", openGzip,
       fixture::gzipCompress(a) + fixture::gzipCompress("") + fixture::gzipCompress(b), a + b, "",
       false},
      {"gzip, wrong length", openGzip, badLength, a, "gzip: incorrect length check", false},
      {"gzip, stray bytes", openGzip, fixture::gzipCompress(b) + "xy", b,
       "gzip: incorrect header check", false},
      {"gzip, a name in its header", openGzip, withName(fixture::gzipCompress(b), "b.txt"), b, "",
       false},
      {"gzip, reserved flag 0x20", openGzip, withFlags(fixture::gzipCompress(b), 0x20), "",
       "gzip: unknown header flags set", false},
      {"gzip, reserved flag 0x80 beside a name", openGzip,
       withFlags(withName(fixture::gzipCompress(b), "b.txt"), static_cast<char>(0x80)), "",
       "gzip: unknown header flags set", false},
      {"gzip, reserved flag 0x20 and method 7", openGzip,
       withFlags(fixture::gzipCompress(b).replace(2, 1, 1, '\x07'), 0x20), "",
       "gzip: unknown compression method", false},
      {"gzip, reserved flag 0x40 in a second member", openGzip,
       fixture::gzipCompress(b) + withFlags(fixture::gzipCompress(a), 0x40), b,
       "gzip: unknown header flags set", false},
  };
  for (const inflateCase& c : cases) {
    for (const std::size_t chunk : {1, 2, 3, 5, 8, 13, 4096}) {
      SCOPED_TRACE(c.what + ", pieces of " + std::to_string(chunk));
      // The 70000 bytes of text fit neither buffer, so output is always split over several reads;
      // with 7 bytes it takes at least 10000.
      const outcome o = decode(c.open, c.input, chunk, chunk == 1 ? 7 : 65536);
      // How much comes out before a cut is noticed is left open, so the data is compared only for
      // the other cases.
      if (c.error.empty() || !c.error.ends_with("unexpected end of compressed data")) {
        EXPECT_EQ(o.data.size(), c.data.size());
        EXPECT_TRUE(o.data == c.data);
      }
      EXPECT_EQ(o.error, c.error);
      if (c.error.empty()) {
        // Leftover input is checked only where the stream ended without an error, and only as some
        // or none.
        EXPECT_EQ(o.unused > 0, c.leftover);
      }
    }
  }
}

}  // namespace
}  // namespace kivpak::decode
