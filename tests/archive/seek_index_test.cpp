// Reads at any offset through seek points must give exactly the decoded
// member, for every coding; the index file must come back as written and be
// refused whenever it is not exactly what was written for this key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/seek_index.h"
#include "archive/seek_index_file.h"
#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

using fixture::backupBuilder;
using fixture::tempDir;

// Text that compresses as a site's files do, several seek spans long.
std::string siteText(std::size_t size, unsigned seed) {
  static const std::vector<std::string> kWords{"wp_",         "<?php ", "function ", "$post",
                                               "->",          "();\n",  "echo ",     "'",
                                               "the_content", " ",      "array(",    "=> "};
  // The generator and its seed fix the text, so a given size and seed give the same bytes on every
  // run. The output of std::mt19937 is set by the standard, and it is reduced with % because the
  // library's distributions may differ between implementations.
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += kWords[random() % kWords.size()];
    if (random() % 7 == 0) {
      text += std::to_string(random());
    }
  }
  // The last word and number may run past the size: at most an 11-character word and ten digits,
  // so up to 20 characters over. The cut makes the length exact, which the size checks rely on.
  text.resize(size);
  return text;
}

// The value goes in without JSON escaping, so it must be a plain word: "zlib" gives
// {"compression": "zlib"}.
std::string packageJson(const std::string& compression) {
  return R"({"compression": ")" + compression + R"("})";
}

// One row of the test parameters. The name is also the key of the caches in SetUp and the suffix
// of the generated test names, so it must be unique and made of letters, digits or underscores.
struct coded {
  const char* name;
  const char* hint;  // in package.json
  memberCoding coding;
  std::string (*compress)(const std::string&);
};

std::string twoGzipMembers(const std::string& data) {
  // Off the middle, so that a seek point falls in the second member.
  const std::size_t half = data.size() / 2 + std::min<std::size_t>(12345, data.size() / 4);
  // The large text of 9437961 bytes is cut at 4718980 + 12345 = 4731325. For the small one of 3000
  // bytes a quarter, 750, is the lesser shift, so the cut is at 2250 and stays inside the data.
  return fixture::gzipCompress(data.substr(0, half)) + fixture::gzipCompress(data.substr(half));
}
// Fixes the second argument at 1, since the function pointer in coded takes the data alone.
std::string bzip2SmallBlocks(const std::string& data) {
  return fixture::bzip2Compress(data, 1);
}
std::string asItIs(const std::string& data) {
  return data;
}

// The two gzip rows share hint and coding and differ only in how the bytes are made, which is why
// the caches go by name and not by hint.
const coded kCodings[] = {
    {"stored", "none", memberCoding::stored, asItIs},
    {"zlib", "zlib", memberCoding::zlib, fixture::zlibCompress},
    {"gzip", "gzip", memberCoding::gzip, fixture::gzipCompress},
    {"gzipMembers", "gzip", memberCoding::gzip, twoGzipMembers},
    {"deflate", "deflate", memberCoding::deflate, fixture::deflateCompress},
    {"bzip2", "bzip2", memberCoding::bzip2, bzip2SmallBlocks},
};

// SetUp runs before each test and writes the backup to a fresh folder, but the backup's bytes and
// its index are kept in function statics for as long as the process lives. Tests must therefore
// change neither; they get copies in the fixture's own members.
class seekIndexTest : public testing::TestWithParam<coded> {
 protected:
  // A backup of package.json, a large member, a small one and an empty one.
  void SetUp() override {
    const coded& c = GetParam();
    // Made once for every test of a coding: compressing is what takes time.
    static const std::string kLarge = siteText(9 * 1024 * 1024 + 777, 1);
    static std::map<std::string, std::string> backups;
    large_ = kLarge;
    small_ = siteText(3000, 2);
    // operator[] adds an empty string on first use, so empty means that this coding's backup is
    // not built yet. The reference lets the block below fill the cache in place.
    std::string& bytes = backups[c.name];
    if (bytes.empty()) {
      // The order of these calls fixes the numbers the tests use: 0 is package.json, 1 the large
      // member, 2 the small one and 3 the empty one. The empty one is not passed through compress,
      // so it holds no bytes at all under any coding.
      bytes = backupBuilder()
                  .file("", "package.json", packageJson(c.hint))
                  .file("wp-content", "large.php", c.compress(large_))
                  .file("", "small.php", c.compress(small_))
                  .file("", "empty.txt", "")
                  .bytes();
    }
    const std::string path = dir_.file("site.kivpak");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(path, std::ios::binary) << bytes;
    Result<backupFile> opened = backupFile::open(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    backup_.emplace(std::move(opened).value());
    Result<archiveInfo> info = analyzeArchive(*backup_);
    ASSERT_TRUE(info.ok()) << info.error().message();
    info_ = std::move(info).value();
    // entry() and member() index without a bounds check, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(info_.entries.size(), 4u);
    // Indexed once for every test of a coding too: decoding the large member
    // is the rest of the time, under Wine most of all.
    static std::map<std::string, std::pair<seekIndex, std::string>> indexes;
    // The cached index was made from a file in another folder, but with the same bytes, so its
    // offsets hold for this one too.
    if (const auto found = indexes.find(c.name); found != indexes.end()) {
      index_ = found->second.first;
      windows_.emplace(found->second.second);
      return;
    }
    std::string windows;
    // Every entry is indexed, package.json included, so that index_.members and info_.entries
    // share their numbering.
    for (const archiveEntry& entry : info_.entries) {
      // The compression handed on is not always the hint: a stored row passes "" and both gzip
      // rows pass "zlib". A gzip member is thus announced just as a zlib one is, and
      // memberCodingOf has to tell them apart by other means.
      const std::string compression = c.coding == memberCoding::stored ? ""
                                      : c.hint == std::string("gzip")  ? "zlib"
                                                                       : c.hint;
      const Result<memberCoding> coding = memberCodingOf(*backup_, entry, compression);
      ASSERT_TRUE(coding.ok()) << coding.error().message();
      Result<memberIndexed> indexed = indexMember(*backup_, entry, coding.value());
      ASSERT_TRUE(indexed.ok()) << entry.name << ": " << indexed.error().message();
      appendMember(index_, windows, std::move(indexed).value());
    }
    // The pair copies the windows, so this must come before they are moved from below. A failed
    // assertion in the loop returns earlier, so a half-built index is never cached.
    indexes.emplace(c.name, std::pair(index_, windows));
    windows_.emplace(std::move(windows));
  }

  const archiveEntry& entry(std::size_t i) const { return info_.entries[i]; }
  const memberSeek& member(std::size_t i) const { return index_.members[i]; }

  // Reads into a buffer of the full length and cuts it to the count the cursor reports, so a read
  // that meets the end of the member gives a shorter string. A failed read marks the test as
  // failed and gives an empty one.
  std::string readWith(seekCursor& cursor, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    const Result<std::size_t> got = cursor.read(offset, out);
    EXPECT_TRUE(got.ok()) << got.error().message();
    out.resize(got.ok() ? got.value() : 0);
    return out;
  }

  // Members are destroyed in reverse order, so backup_ goes before the folder that holds its file.
  tempDir dir_;
  std::string large_;
  std::string small_;
  std::optional<backupFile> backup_;
  archiveInfo info_;
  seekIndex index_;
  std::optional<memoryWindows> windows_;
};

TEST_P(seekIndexTest, learnsSizesAndCodings) {
  EXPECT_EQ(member(1).coding, GetParam().coding);
  EXPECT_EQ(member(1).decodedSize, large_.size());
  EXPECT_EQ(member(2).decodedSize, small_.size());
  EXPECT_EQ(member(3).decodedSize, 0u);
  // A member without data counts as stored whatever the package's compression is.
  EXPECT_EQ(member(3).coding, memberCoding::stored);
  if (GetParam().coding == memberCoding::stored) {
    EXPECT_EQ(member(1).pointCount, 0u);
  } else {
    // Points at least every span; bzip2 at every block.
    EXPECT_GE(member(1).pointCount, 2u);
  }
}

TEST_P(seekIndexTest, readsAtAnyOffsetGiveTheDecodedBytes) {
  const std::string& data = large_;
  // The edges: the first and last byte, a read of 4096 with only 100 bytes left, the whole member,
  // and reads at and past the end, which must give nothing and no error.
  std::vector<std::pair<std::uint64_t, std::size_t>> reads{
      {0, 1},           {data.size() - 1, 1}, {data.size() - 100, 4096},
      {0, data.size()}, {data.size(), 10},    {data.size() + 5, 10}};
  // All members share one list of points; this member owns pointCount of them from firstPoint on.
  // A stored member has none, and the loop is skipped.
  const auto first = static_cast<std::size_t>(member(1).firstPoint);
  for (std::size_t i = first; i < first + member(1).pointCount; ++i) {
    const std::uint64_t at = index_.points[i].decoded;
    // The byte before the point, the one at it, and a stretch over it. Should a point lie at 0,
    // the unsigned subtraction wraps to an offset far past the end, where the expected result is
    // empty.
    reads.push_back({at - 1, 1});
    reads.push_back({at, 1});
    reads.push_back({at - 3000, 70000});  // across the point
  }
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    // Lengths run from 1 to 200000, so a read may reach past the end; substr shortens the expected
    // text in the same way.
    reads.push_back({random() % data.size(), 1 + random() % 200000});
  }
  // One cursor for all, which moves back and forth, and a fresh one for each.
  seekCursor kept(*backup_, entry(1), index_, 1, *windows_);
  for (const auto& [offset, length] : reads) {
    // substr throws when it starts past the end, so those offsets are answered before it is
    // called.
    const std::string expected =
        offset >= data.size() ? "" : data.substr(static_cast<std::size_t>(offset), length);
    EXPECT_EQ(readWith(kept, offset, length), expected) << offset << "+" << length;
    seekCursor fresh(*backup_, entry(1), index_, 1, *windows_);
    EXPECT_EQ(readWith(fresh, offset, length), expected) << offset << "+" << length;
  }
}

TEST_P(seekIndexTest, sequentialReadsContinueWhereTheLastEnded) {
  seekCursor cursor(*backup_, entry(1), index_, 1, *windows_);
  std::string whole;
  // An odd size that does not divide the member: with full reads, 71 pieces of 131089 bytes make
  // 9307319, and the 72nd brings the last 130642.
  const std::size_t piece = 131072 + 17;
  while (whole.size() < large_.size()) {
    const std::string got = readWith(cursor, whole.size(), piece);
    // An empty read would leave the offset where it is and the loop without end, so it stops the
    // test.
    ASSERT_FALSE(got.empty());
    whole += got;
    EXPECT_EQ(cursor.position(), whole.size());
  }
  EXPECT_EQ(whole, large_);
  seekCursor smallCursor(*backup_, entry(2), index_, 2, *windows_);
  EXPECT_EQ(readWith(smallCursor, 0, 10000), small_);
  seekCursor emptyCursor(*backup_, entry(3), index_, 3, *windows_);
  EXPECT_EQ(readWith(emptyCursor, 0, 10), "");
}

TEST_P(seekIndexTest, indexFileComesBackAsWritten) {
  const std::string path = dir_.file("index");
  // An Error is true when something failed, so false means that the file was written.
  ASSERT_FALSE(writeSeekIndexFile(path, "key", index_, windows_->bytes()));
  Result<seekIndexFile> opened = seekIndexFile::open(path, "key", index_.members.size());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value().index(), index_);
  // The opened file takes the place of memoryWindows here, so the cursor gets its windows from
  // what was written to disk.
  seekCursor cursor(*backup_, entry(1), opened.value().index(), 1, opened.value());
  const std::uint64_t at = large_.size() - 5000;
  EXPECT_EQ(readWith(cursor, at, 4096), large_.substr(at, 4096));
  // Owner only, and no temporary file left beside it.
  namespace stdfs = std::filesystem;
#ifndef _WIN32
  EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
#endif
  // The two entries are site.kivpak from SetUp and the index itself.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_.path()), stdfs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(codings, seekIndexTest, testing::ValuesIn(kCodings),
                         [](const testing::TestParamInfo<coded>& param) {
                           return std::string(param.param.name);
                         });

// Member data that extraction refuses is not indexed either.
TEST(seekIndexDamage, damagedDataIsNotIndexed) {
  const std::string text = siteText(300000, 3);
  struct damage {
    const char* hint;
    std::string data;
  };
  std::string flippedZlib = fixture::zlibCompress(text);
  // Flips a single bit in the middle of the stream, leaving its length and both ends as they were.
  flippedZlib[flippedZlib.size() / 2] ^= 0x10;
  const std::string gzip = fixture::gzipCompress(text);
  std::string bzip2 = fixture::bzip2Compress(text, 1);
  std::string flippedBzip2 = bzip2;
  flippedBzip2[flippedBzip2.size() / 2] ^= 0x10;
  // The stray "\x1f" is the first byte of a gzip header and "BZh9" a bzip2 stream header with
  // nothing after it, so both look like the start of a further stream that never comes.
  const damage cases[] = {
      {"zlib", flippedZlib},
      {"zlib", fixture::zlibCompress(text) + "x"},  // a byte after the data
      {"gzip", gzip.substr(0, gzip.size() - 3)},    // the trailer cut short
      {"gzip", gzip + "\x1f"},                      // a stray byte after the member
      {"deflate", fixture::deflateCompress(text).substr(0, 1000)},
      {"bzip2", bzip2.substr(0, bzip2.size() - 1)},
      {"bzip2", flippedBzip2},
      {"bzip2", bzip2 + "BZh9"},
  };
  for (const damage& c : cases) {
    const tempDir dir;
    const std::string path = backupBuilder()
                                 .file("", "package.json", packageJson(c.hint))
                                 .file("", "bad.php", c.data)
                                 .writeInto(dir);
    const Result<backupFile> backup = backupFile::open(path);
    // Only the member's data is damaged. Opening, scanning and finding the coding must all
    // succeed, so that the refusal is known to come from indexMember.
    ASSERT_TRUE(backup.ok());
    const Result<archiveInfo> info = analyzeArchive(backup.value());
    ASSERT_TRUE(info.ok()) << info.error().message();
    const std::string compression = c.hint == std::string("gzip") ? "zlib" : c.hint;
    const Result<memberCoding> coding =
        memberCodingOf(backup.value(), info.value().entries[1], compression);
    ASSERT_TRUE(coding.ok());
    EXPECT_FALSE(indexMember(backup.value(), info.value().entries[1], coding.value()).ok())
        << c.hint << " " << c.data.size();
  }
}

// An index file that is not exactly the one written for this key and these
// members is refused, never half believed.
TEST(seekIndexFileTest, refusesWhatIsNotItsOwn) {
  seekIndex index;
  // The last two numbers are the first point and the point count: the zlib member owns points 0
  // and 1, the bzip2 member point 2, and the stored one none.
  index.members = {{memberCoding::stored, 10, 0, 0},
                   {memberCoding::zlib, 9000000, 0, 2},
                   {memberCoding::bzip2, 500000, 2, 1}};
  index.points = {
      {4200000, 33333, 0, 3, 32768}, {8400000, 66666, 3, 2, 32768}, {0, 32, 8000, 0, '9'}};
  const std::string windows = "abcde";
  const std::string good = encodeSeekIndex("the key", index, windows);
  // Works on a copy, so good stays whole for the other cases and for the final check.
  const auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] ^= 1;
    return bytes;
  };
  // Key and member count default to the right values, so a case states just the one thing that is
  // wrong with it.
  struct refusal {
    const char* name;
    std::string bytes;
    std::string key = "the key";
    std::size_t members = 3;
  };
  // The positions 0, 8 and 60, and those counted from the end, depend on the layout
  // encodeSeekIndex writes; a change there may need new ones.
  const refusal cases[] = {
      {"a flipped table byte", flipped(60)},
      {"a flipped window byte", flipped(good.size() - 6)},
      {"a flipped checksum", flipped(good.size() - 1)},
      {"another version", flipped(8)},
      {"not an index", flipped(0)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"longer", good + "x"},
      {"empty", ""},
      {"another backup's", good, "another key"},
      {"other members", good, "the key", 4},
  };
  const tempDir dir;
  for (const refusal& c : cases) {
    const std::string path = dir.file("index");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_FALSE(seekIndexFile::open(path, c.key, c.members).ok()) << c.name;
  }
  // The unaltered bytes must open with the same key and count, which shows that the refusals above
  // were due to the change in each case.
  std::ofstream(dir.file("index"), std::ios::binary | std::ios::trunc) << good;
  const Result<seekIndexFile> opened = seekIndexFile::open(dir.file("index"), "the key", 3);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened.value().index(), index);
}

}  // namespace
}  // namespace kivpak
