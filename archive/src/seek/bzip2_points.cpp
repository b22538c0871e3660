// Seek points in bzip2 data: every block, found by its magic and decoded on
// its own as a one-block stream, as block-parallel decoding does. Indexing
// decodes every block once and checks each stream's CRC against its blocks'.

#include <algorithm>
#include <array>
#include <optional>

#include "archive/progress.h"
#include "decoding/bzip2_block.h"
#include "decoding/bzip2_marks.h"
#include "seek/seek_engine.h"

namespace kivpak::seek {
namespace {

using decode::bzip2Mark;
using decode::oneBlockReader;

constexpr std::string_view kName = "bzip2";
// No sound block spans more stored bytes than this (900 kB of symbols
// Huffman-coded, with its tables); ranges joined past it are given up.
constexpr std::uint64_t kMaxBlockBits = std::uint64_t{2} * 1024 * 1024 * 8;

// Stored bits [first, end) with the bytes around them; bit positions in data
// are relative to base.
struct bitRange {
  std::vector<unsigned char> data;
  std::uint64_t base = 0;
};

// Reads whole bytes around the bits. For bits [37, 100) it reads bytes 4 to 12 and base is 32, so
// bit 37 of the stored data is bit 5 of range.data. A short read is reported as truncation.
Result<bitRange> readBits(const storedBytes& bytes, std::uint64_t first, std::uint64_t end) {
  bitRange range;
  range.base = first / 8 * 8;
  const std::uint64_t from = first / 8;
  const std::uint64_t to = (end + 7) / 8;
  range.data.resize(static_cast<std::size_t>(to - from));
  const Result<std::size_t> got =
      bytes.readAt(from, std::span(reinterpret_cast<char*>(range.data.data()), range.data.size()));
  if (!got.ok()) {
    return got.error();
  }
  if (got.value() != range.data.size()) {
    return fail(kTruncated, {kName});
  }
  return range;
}

std::vector<unsigned char> blockStream(const bitRange& range, std::uint64_t first,
                                       std::uint64_t end, char level) {
  // The data starts at base, so both ends are shifted to count from there.
  return decode::oneBlockStream(range.data, first - range.base, end - range.base, level);
}

class bzip2Engine final : public seekEngine {
 public:
  // Holds a view of the points and not a copy, so they must outlive the engine.
  bzip2Engine(storedBytes bytes, std::span<const seekPoint> points)
      : bytes_(bytes), points_(points) {}

  // The point must be an element of points_, because its index comes from pointer subtraction;
  // null means the first block. Dropping the reader abandons a block read halfway. Nothing is
  // decoded until produce is called.
  Error start(const seekPoint* point) override {
    reader_.reset();
    next_ = point == nullptr ? 0 : static_cast<std::size_t>(point - points_.data());
    return {};
  }

  // Fills the buffer across block boundaries, opening the block of the next point whenever no
  // reader is active. A count smaller than the buffer means the points have run out, which is the
  // end of the member.
  Result<std::size_t> produce(std::span<char> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      if (!reader_) {
        if (next_ >= points_.size()) {
          break;
        }
        const seekPoint& p = points_[next_++];
        // In a bzip2 point, window is the bit where the block ends and extra is the level digit of
        // its stream, as indexBzip2 stores them.
        const Result<bitRange> range = readBits(bytes_, p.bit, p.window);
        if (!range.ok()) {
          return range.error();
        }
        reader_.emplace(blockStream(range.value(), p.bit, p.window, static_cast<char>(p.extra)));
      }
      const oneBlockReader::step s = reader_->read(buffer.subspan(done));
      done += s.count;
      if (s.now == oneBlockReader::state::unsound) {
        return fail("%s: %s", {kName, "data integrity error"});
      }
      if (s.now == oneBlockReader::state::sound) {
        reader_.reset();
      }
    }
    return done;
  }

 private:
  storedBytes bytes_;
  std::span<const seekPoint> points_;
  std::optional<oneBlockReader> reader_;
  std::size_t next_ = 0;
};

// Every magic in the stored bytes, in one pass.
Result<std::vector<bzip2Mark>> scanMarks(storedBytes bytes, const std::stop_token& stop,
                                         const std::function<void(std::int64_t)>& onRead) {
  std::vector<bzip2Mark> marks;
  decode::markScanner scanner;
  storedStream input(bytes, 0, stop, onRead);
  while (true) {
    const Result<std::span<const char>> chunk = input.next();
    if (!chunk.ok()) {
      return chunk.error();
    }
    if (chunk.value().empty()) {
      break;
    }
    scanner.feed(std::span(reinterpret_cast<const unsigned char*>(chunk.value().data()),
                           chunk.value().size()),
                 marks);
  }
  // An empty chunk ends the loop wherever it comes, so the position decides whether the whole
  // member was scanned.
  if (input.position() != static_cast<std::uint64_t>(bytes.length)) {
    return fail(kTruncated, {kName});
  }
  return marks;
}

// The decoded size of a block range, or nothing when it does not decode
// soundly on its own.
Result<std::optional<std::uint64_t>> blockSize(const storedBytes& bytes, std::uint64_t first,
                                               std::uint64_t end, char level,
                                               std::span<char> scratch, std::uint32_t& crc) {
  const Result<bitRange> range = readBits(bytes, first, end);
  if (!range.ok()) {
    return range.error();
  }
  oneBlockReader reader(blockStream(range.value(), first, end, level));
  std::uint64_t size = 0;
  while (true) {
    const oneBlockReader::step s = reader.read(scratch);
    size += s.count;
    if (s.now == oneBlockReader::state::unsound) {
      // Not an error: the empty result tells indexBzip2 to try a later end for the block. Errors
      // are kept for failed reads.
      return std::optional<std::uint64_t>();
    }
    if (s.now == oneBlockReader::state::sound) {
      // The block's stored CRC is the 32 bits after its 48-bit magic. It is set for a sound range
      // alone, so a rejected attempt leaves crc as it was.
      crc = decode::bitsAt(range.value().data, first - range.value().base + 48, 32);
      return std::optional<std::uint64_t>(size);
    }
  }
}

}  // namespace

std::unique_ptr<seekEngine> makeBzip2Engine(storedBytes bytes, std::span<const seekPoint> points) {
  return std::make_unique<bzip2Engine>(bytes, points);
}

// Finds all marks first, then walks the member stream by stream: header, blocks, end mark with the
// combined CRC, next header. m is the current mark and moves only forward. Offsets in the points
// count decoded bytes from the start of the member, across all its streams.
Result<memberIndexed> indexBzip2(storedBytes bytes, const std::stop_token& stop,
                                 const std::function<void(std::int64_t)>& onRead) {
  const Result<std::vector<bzip2Mark>> scanned = scanMarks(bytes, stop, onRead);
  if (!scanned.ok()) {
    return scanned.error();
  }
  const std::vector<bzip2Mark>& marks = scanned.value();
  memberIndexed result;
  result.member.coding = memberCoding::bzip2;
  const auto scratch = std::make_unique_for_overwrite<char[]>(kChunkSize * 4);
  const std::span<char> scratchSpan(scratch.get(), kChunkSize * 4);
  const auto length = static_cast<std::uint64_t>(bytes.length);
  std::uint64_t decoded = 0;
  std::uint64_t stream = 0;  // byte where the next stream starts
  std::size_t m = 0;
  // The body runs at least once, so an empty member is reported as truncated and not indexed as
  // having no data.
  do {
    std::array<char, 4> header{};
    const Result<std::size_t> got = bytes.readAt(stream, header);
    if (!got.ok()) {
      return got.error();
    }
    if (got.value() < header.size()) {
      return fail(kTruncated, {kName});
    }
    if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' ||
        header[3] > '9') {
      return fail("%s: %s", {kName, "data is not in bzip2 format"});
    }
    const char level = header[3];
    const std::uint64_t firstBit = (stream + 4) * 8;
    while (m < marks.size() && marks[m].bit < firstBit) {
      ++m;
    }
    // The first mark must directly follow the four header bytes. For a stream without blocks it is
    // the end mark, the loop below is skipped and combined stays 0.
    if (m == marks.size() || marks[m].bit != firstBit) {
      return fail("%s: %s", {kName, "data integrity error"});
    }
    std::uint32_t combined = 0;
    while (!marks[m].streamEnd) {
      if (stop.stop_requested()) {
        return errCancelled();
      }
      const std::uint64_t first = marks[m].bit;
      std::size_t to = m + 1;
      std::optional<std::uint64_t> size;
      std::uint32_t crc = 0;
      // The magic can also turn up by chance inside compressed data, so the next mark need not be
      // the block's end. Each later mark is tried until the range decodes soundly. With marks at
      // bits 32, 5000 and 9000 and a false one at 5000, [32, 5000) fails and [32, 9000) is
      // accepted.
      for (; to < marks.size() && marks[to].bit - first <= kMaxBlockBits; ++to) {
        const Result<std::optional<std::uint64_t>> tried =
            blockSize(bytes, first, marks[to].bit, level, scratchSpan, crc);
        if (!tried.ok()) {
          return tried.error();
        }
        if (tried.value()) {
          size = tried.value();
          break;
        }
      }
      if (!size) {
        // With no marks left the real end may be cut off; stopping at the size limit instead means
        // damage.
        return fail(to == marks.size() ? kTruncated : "%s: data integrity error", {kName});
      }
      // The bzip2 rule for a stream's CRC: rotate left by one bit, then XOR the block's CRC. A
      // combined value of 0x80000000 rotates to 1. The order of the blocks therefore matters.
      combined = (combined << 1 | combined >> 31) ^ crc;
      result.points.push_back({decoded, first, marks[to].bit, 0, static_cast<std::uint8_t>(level)});
      decoded += *size;
      // size is set only while to is a valid index, so marks[m] in the loop condition stays in
      // range.
      m = to;
    }
    const std::uint64_t endBit = marks[m].bit;
    // The end mark is 48 bits long and the stream's 32-bit CRC follows it.
    const Result<bitRange> tail = readBits(bytes, endBit + 48, endBit + 80);
    if (!tail.ok()) {
      return tail.error();
    }
    if (decode::bitsAt(tail.value().data, endBit + 48 - tail.value().base, 32) != combined) {
      return fail("%s: %s", {kName, "data integrity error"});
    }
    ++m;
    // A stream is padded to a whole byte. One without blocks has its end mark at bit 32, so the
    // next stream would start at byte (32 + 80 + 7) / 8 = 14. Bytes left there must form another
    // stream, or indexing fails.
    stream = (endBit + 80 + 7) / 8;
  } while (stream < length);
  result.member.decodedSize = decoded;
  result.member.pointCount = result.points.size();
  return result;
}

}  // namespace kivpak::seek
