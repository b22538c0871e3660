// Block-parallel bzip2 must give exactly what the sequential decoder gives,
// the same bytes and the same failure, for sound data and for every kind of
// damage, with 2 and 4 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/cancelled.h"
#include "chunked_source.h"
#include "compress.h"
#include "decoding/bzip2_blocks.h"
#include "decoding/decoder.h"

namespace kivpak::decode {
namespace {

using fixture::chunkedSource;

struct outcome {
  std::string data;
  std::string error;
  std::size_t undrawn = 0;

  bool operator==(const outcome&) const = default;
};

outcome drain(decoder& d, const chunkedSource& source, std::size_t outSize) {
  outcome o;
  std::string buffer(outSize, '\0');
  while (true) {
    const readResult r = d.read(buffer);
    o.data.append(buffer.data(), r.count);
    if (r.error) {
      o.error = r.error.message();
      break;
    }
    if (r.count == 0) {
      break;
    }
  }
  if (Error e = d.close(); e && o.error.empty()) {
    o.error = e.message();
  }
  o.undrawn = source.undrawn() + d.unusedInput();
  return o;
}

outcome sequential(const std::string& input) {
  chunkedSource source(input, 4096);
  Result<std::unique_ptr<decoder>> opened = openBzip2(source);
  if (!opened.ok()) {
    return {"", opened.error().message()};
  }
  return drain(*opened.value(), source, 0x40000);
}

outcome parallel(const std::string& input, unsigned jobs, std::size_t outSize = 0x40000) {
  chunkedSource source(input, 0x20000);
  Result<std::unique_ptr<decoder>> opened =
      openBzip2Blocks(source, jobs, [&input](std::uint64_t offset) {
        return Result<std::unique_ptr<byteSource>>(
            std::make_unique<chunkedSource>(input.substr(offset), 4096));
      });
  if (!opened.ok()) {
    return {"", opened.error().message()};
  }
  return drain(*opened.value(), source, outSize);
}

// Text like a database dump: lines that repeat in part, so that blocks
// compress as such dumps do.
std::string dumpText(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"INSERT",
                                       "INTO",
                                       "wp_posts",
                                       "VALUES",
                                       "NULL",
                                       "'publish'",
                                       "'post'",
                                       "0",
                                       "'2024-01-01 00:00:00'",
                                       "'Hello world'",
                                       "'<p>content</p>'",
                                       "1"};
  std::string text;
  while (text.size() < size) {
    text += "INSERT INTO wp_posts VALUES (" + std::to_string(random() % 100000);
    for (int i = 0; i < 8; ++i) {
      text += ',';
      text += kWords[random() % std::size(kWords)];
    }
    text += ");\n";
  }
  text.resize(size);
  return text;
}

// The bits of a stream, one a byte, most significant first, and back.
using bitString = std::vector<unsigned char>;

bitString toBits(const std::string& bytes) {
  bitString bits;
  bits.reserve(bytes.size() * 8);
  for (const char c : bytes) {
    for (int i = 7; i >= 0; --i) {
      bits.push_back(static_cast<unsigned char>((static_cast<unsigned char>(c) >> i) & 1));
    }
  }
  return bits;
}

std::string toBytes(const bitString& bits) {
  std::string bytes((bits.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) {
    bytes[i / 8] = static_cast<char>(bytes[i / 8] | bits[i] << (7 - i % 8));
  }
  return bytes;
}

std::uint64_t valueAt(const bitString& bits, std::size_t at, int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    v = v << 1 | bits[at + static_cast<std::size_t>(i)];
  }
  return v;
}

void setValue(bitString& bits, std::size_t at, int count, std::uint64_t v) {
  for (int i = 0; i < count; ++i) {
    bits[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (count - 1 - i) & 1);
  }
}

bitString valueBits(std::uint64_t v, int count) {
  bitString bits(static_cast<std::size_t>(count));
  setValue(bits, 0, count, v);
  return bits;
}

constexpr std::uint64_t kBlock = 0x314159265359;
constexpr std::uint64_t kEnd = 0x177245385090;

// Where the block magics of a stream the library wrote are, found the slow
// way; such a stream has no magic inside a block's data.
std::vector<std::size_t> blockStarts(const bitString& bits) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 48 <= bits.size(); ++at) {
    if (valueAt(bits, at, 48) == kBlock) {
      starts.push_back(at);
    }
  }
  return starts;
}

// The same stream with selectors added to one block after its own: the
// library reads them and uses none, so the block decodes as before while its
// data carries the bits given, and every later bit moves by their length.
// extra must read as selectors: runs of fewer ones than the block has
// coding tables, each ended by a zero.
std::string withSelectors(const std::string& stream, std::size_t block, const bitString& extra) {
  bitString bits = toBits(stream);
  std::size_t at = blockStarts(bits).at(block) + 48 + 32 + 1 + 24;
  const std::uint64_t used = valueAt(bits, at, 16);
  at += 16 + 16 * static_cast<std::size_t>(std::popcount(used));
  const auto groups = static_cast<int>(valueAt(bits, at, 3));
  at += 3;
  const std::size_t countAt = at;
  const std::uint64_t count = valueAt(bits, at, 15);
  at += 15;
  for (std::uint64_t i = 0; i < count; ++i) {
    while (bits[at++] == 1) {
    }
  }
  const auto added = static_cast<std::uint64_t>(std::count(extra.begin(), extra.end(), 0));
  int ones = 0;
  for (const unsigned char bit : extra) {
    ones = bit ? ones + 1 : 0;
    EXPECT_LT(ones, groups) << "not selectors this block can read";
  }
  setValue(bits, countAt, 15, count + added);
  bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
  // The stream's end moves too: what follows its combined CRC is padding.
  std::size_t end = bits.size() - 80;
  while (valueAt(bits, end, 48) != kEnd) {
    --end;
  }
  bits.resize(end + 80);
  return toBytes(bits);
}

// A magic's bits as selectors, with a zero before and after it.
bitString planted(std::uint64_t magic) {
  bitString bits{0};
  const bitString m = valueBits(magic, 48);
  bits.insert(bits.end(), m.begin(), m.end());
  bits.push_back(0);
  return bits;
}

std::string flipBit(std::string data, std::size_t bit) {
  data[bit / 8] = static_cast<char>(data[bit / 8] ^ (0x80 >> (bit % 8)));
  return data;
}

struct bzip2Case {
  std::string name;
  std::string input;
  bool sound = true;  // as the sequential decoder finds it
};

std::vector<bzip2Case> cases() {
  std::vector<bzip2Case> all;
  const std::string text = dumpText(350000, 1);  // four blocks at level 1
  const std::string level1 = fixture::bzip2Compress(text, 1);
  const std::string level9 = fixture::bzip2Compress(dumpText(2000000, 2), 9);
  all.push_back({"level 1", level1});
  all.push_back({"level 9", level9});
  all.push_back({"single block", fixture::bzip2Compress(dumpText(50000, 3), 9)});
  all.push_back({"empty stream", fixture::bzip2Compress("")});
  // Runs make blocks that decode to megabytes, more than is kept ahead.
  const std::string runs = fixture::bzip2Compress(
      dumpText(50000, 6) + std::string(12 << 20, 'z') + dumpText(50000, 7), 1);
  all.push_back({"blocks of long runs", runs});
  all.push_back(
      {"flipped bit in a block of long runs", flipBit(runs, runs.size() * 4 / 10), false});

  const bitString bits = toBits(level1);
  const std::vector<std::size_t> starts = blockStarts(bits);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // Zero bits as selectors move the second block to the offset wanted.
    const bitString zeros((offset + 8 - starts[1] % 8) % 8, 0);
    all.push_back(
        {"second block at bit offset " + std::to_string(offset), withSelectors(level1, 0, zeros)});
  }
  all.push_back({"block magic inside the first block", withSelectors(level1, 0, planted(kBlock))});
  all.push_back({"end magic inside the second block", withSelectors(level1, 1, planted(kEnd))});
  all.push_back({"block magic inside the last block", withSelectors(level1, 3, planted(kBlock))});

  const std::string second = fixture::bzip2Compress(dumpText(150000, 4), 9);
  all.push_back({"two streams", level1 + second});
  all.push_back({"three streams", level1 + fixture::bzip2Compress("") + second});

  for (std::size_t block = 0; block < starts.size(); ++block) {
    const std::size_t end = block + 1 < starts.size() ? starts[block + 1] : bits.size() - 80;
    all.push_back({"flipped bit in block " + std::to_string(block),
                   flipBit(level1, (starts[block] + end) / 2), false});
    all.push_back({"flipped CRC of block " + std::to_string(block),
                   flipBit(level1, starts[block] + 60), false});
  }
  std::size_t endMagic = bits.size() - 80;
  while (valueAt(bits, endMagic, 48) != kEnd) {
    --endMagic;
  }
  all.push_back({"wrong combined CRC", flipBit(level1, endMagic + 48 + 5), false});
  all.push_back({"cut inside a block", level1.substr(0, starts[2] / 8 + 1000), false});
  all.push_back({"cut inside the end marker", level1.substr(0, endMagic / 8 + 3), false});
  all.push_back({"cut inside the combined CRC", level1.substr(0, endMagic / 8 + 8), false});
  all.push_back({"cut after a block's magic", level1.substr(0, starts[1] / 8 + 7), false});
  all.push_back({"one byte after the stream", level1 + "x", false});
  all.push_back({"zeros after the stream", level1 + std::string(100, '\0'), false});
  all.push_back({"a stream header after the stream", level1 + "BZh9", false});
  all.push_back(
      {"a cut stream after the stream", level1 + second.substr(0, second.size() / 2), false});
  all.push_back({"not bzip2", std::string(2000000, 'x'), false});
  all.push_back({"a header alone", "BZh9", false});
  all.push_back({"a bad level", "BZh0" + level1.substr(4), false});
  return all;
}

class Bzip2BlocksTest : public testing::TestWithParam<unsigned> {};

TEST_P(Bzip2BlocksTest, GivesTheSequentialOutcome) {
  for (const bzip2Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const outcome expected = sequential(c.input);
    const outcome got = parallel(c.input, GetParam());
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.data.size(), expected.data.size());
    EXPECT_TRUE(got.data == expected.data);
    if (expected.error.empty()) {
      EXPECT_EQ(got.undrawn, expected.undrawn);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, Bzip2BlocksTest, testing::Values(2u, 4u));

// The fixtures must be what their names say, or the table proves little:
// planted magics and moved blocks leave the data sound, damage does not.
TEST(Bzip2BlocksFixtureTest, SoundOnlyWhereMeant) {
  for (const bzip2Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sequential(c.input).error.empty(), c.sound);
  }
}

// Catching up with the sequential decoder after damage can take as long as the
// stream so far: a stop ends it.
TEST(Bzip2BlocksStopTest, StopEndsTheCatchUp) {
  const std::string input = fixture::bzip2Compress(dumpText(2000000, 8), 1);
  const std::vector<std::size_t> starts = blockStarts(toBits(input));
  const std::string damaged = flipBit(input, starts.back() + 1000);
  std::stop_source stop;
  stop.request_stop();
  chunkedSource source(damaged, 0x20000);
  Result<std::unique_ptr<decoder>> opened = openBzip2Blocks(
      source, 2,
      [&damaged](std::uint64_t offset) {
        return Result<std::unique_ptr<byteSource>>(
            std::make_unique<chunkedSource>(damaged.substr(offset), 4096));
      },
      stop.get_token());
  ASSERT_TRUE(opened.ok());
  const outcome o = drain(*opened.value(), source, 0x40000);
  EXPECT_EQ(o.error, errCancelled().message());
  EXPECT_LT(o.data.size(), 2000000u);
}

// Stopping after the first buffer leaves threads with work in hand; they end
// with the decoder.
TEST(Bzip2BlocksStopTest, EndsMidway) {
  const std::string input = fixture::bzip2Compress(dumpText(2000000, 5), 1);
  chunkedSource source(input, 0x20000);
  Result<std::unique_ptr<decoder>> opened = openBzip2Blocks(source, 4, nullptr);
  ASSERT_TRUE(opened.ok());
  std::string buffer(1000, '\0');
  const readResult r = opened.value()->read(buffer);
  EXPECT_EQ(r.count, buffer.size());
  EXPECT_FALSE(r.error);
}

}  // namespace
}  // namespace kivpak::decode
