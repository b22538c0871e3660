/*
 * Feeds small built backups to analyzeArchive and checks the listing it returns, or the exact
 * message it refuses them with. The fixture writes each builder to one file in a temporary folder
 * and scans it; a second helper turns the outcome into plain text, so that refusals can be
 * compared in a table. The tests go from a sound listing through the ways a backup may end, the
 * damages that are refused and the order of the checks, to the hints taken from package.json.
 */
#include "archive/scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "backup_builder.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

using fixture::backupBuilder;
using fixture::rawMember;
using namespace std::string_literals;

// This is also the smallest size a backup can have: the refusal table tries a file of 4376 bytes
// and one of exactly 4377.
constexpr std::int64_t kHeader = 4377;

class Scanner : public testing::Test {
 protected:
  // Each call overwrites the same file, so one test can scan many backups in turn; only the
  // returned record carries over from one call to the next.
  Result<archiveInfo> scan(const backupBuilder& backup) {
    const std::string path = dir_.file("backup.kivpak");
    backup.writeTo(path);
    return analyzeArchive(path);
  }
  std::string scanError(const backupBuilder& backup) {
    const Result<archiveInfo> r = scan(backup);
    // The placeholder keeps error() from being called on a success, and a backup accepted by
    // mistake shows up as "(no error)" in the failure text.
    return r.ok() ? "(no error)" : r.error().message();
  }

  fixture::tempDir dir_;
};

TEST_F(Scanner, ListsMembersWithOffsetsLengthsTimesAndChecksums) {
  rawMember withChecksum;
  withChecksum.name = "style.css";
  withChecksum.prefix = "wp-content/themes/x";
  withChecksum.data = "body{}";
  withChecksum.mtimeField = "1700000000";
  withChecksum.checksum = "0aB1c2D3";
  backupBuilder b;
  // The "." folder must vanish from the listed name, while the slashes in the other member's
  // folder become backslashes.
  b.file(".", "index.php", "<?php", 1600000000).add(withChecksum).file("", "empty", "");
  // Taken before the marker is added, this is three headers plus 5 + 6 data bytes, 13142. It is
  // also where the empty member's data would begin.
  const std::int64_t endOfData = b.size();
  b.endMarker();

  const Result<archiveInfo> r = scan(b);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const archiveInfo& info = r.value();
  ASSERT_EQ(info.entries.size(), 3u);
  EXPECT_EQ(info.entries[0].name, "index.php");
  EXPECT_EQ(info.entries[0].offset, kHeader);
  EXPECT_EQ(info.entries[0].length, 5);
  EXPECT_EQ(info.entries[0].mtime, 1600000000);
  EXPECT_EQ(info.entries[0].checksum, "");
  EXPECT_EQ(info.entries[1].name, "wp-content\\themes\\x\\style.css");
  // Two headers and the five bytes of "<?php" come before this data: 8754 + 5 = 8759.
  EXPECT_EQ(info.entries[1].offset, 2 * kHeader + 5);
  EXPECT_EQ(info.entries[1].mtime, 1700000000);
  EXPECT_EQ(info.entries[1].checksum, "0aB1c2D3");
  EXPECT_EQ(info.entries[2].length, 0);
  EXPECT_EQ(info.entries[2].offset, endOfData);
  EXPECT_EQ(info.bytes, 11);
  // The end marker counts towards the file size although it adds no entry and no data bytes.
  EXPECT_EQ(info.totalSize, endOfData + kHeader);
  EXPECT_EQ(info.compression, "");
  EXPECT_FALSE(info.encrypted);
}

TEST_F(Scanner, EndOfTheSequence) {
  {
    SCOPED_TRACE("ends with the last member's data, no end marker");
    backupBuilder b;
    b.file("", "a", "xyz").file("", "b", "12");
    const Result<archiveInfo> r = scan(b);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().entries.size(), 2u);
  }
  {
    SCOPED_TRACE("one header of 4377 bytes, size 0, nothing after it");
    backupBuilder b;
    b.file("", "only", "");
    const Result<archiveInfo> r = scan(b);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r.value().entries.size(), 1u);
    // The offset equals the size of the file here, which is allowed because the member has no data
    // to read there.
    EXPECT_EQ(r.value().entries[0].offset, kHeader);
  }
  {
    SCOPED_TRACE("bytes after an end marker are ignored, even valid headers");
    backupBuilder b;
    b.file("", "a", "1").endMarker().file("", "b", "2").raw("stray");
    const Result<archiveInfo> r = scan(b);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().entries.size(), 1u);
    // Scanning stops at the marker, but the total still covers everything after it.
    EXPECT_EQ(r.value().totalSize, b.size());
  }
  {
    SCOPED_TRACE("an end marker is only its name: other fields may hold anything");
    rawMember marker;
    // Spaces and a NUL together still count as a blank name. The s suffix keeps all four
    // characters; a plain literal would end at the NUL.
    marker.name = "  \0 "s;
    marker.sizeField = "letters";
    marker.mtimeField = "more";
    backupBuilder b;
    b.file("", "a", "1").add(marker);
    const Result<archiveInfo> r = scan(b);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().entries.size(), 1u);
  }
}

TEST_F(Scanner, RefusesDamagedBackupsWithTheOffsetOfTheHeader) {
  rawMember badSize;
  badSize.name = "b";
  // Digits on both sides of a space do not make a number, so the field is refused rather than read
  // as 1 or 12.
  badSize.sizeField = "1 2";
  rawMember badTime;
  badTime.name = "b";
  badTime.mtimeField = "-5";
  rawMember tooLong;
  tooLong.name = "c";
  tooLong.prefix = "d";
  tooLong.sizeField = "11";
  tooLong.data = "0123456789";  // one byte short of its size field

  struct refusal {
    std::string what;
    backupBuilder backup;
    std::string message;
  };
  // The first member takes 4377 + 3 bytes, so the faulty header starts at 4380. That is the offset
  // expected in the messages, not the position of the bad field.
  const std::string second = std::to_string(kHeader + 3);
  // A file shorter than one header is too small. One that holds a lone end marker has the right
  // size but no files, and gets a different message.
  const refusal cases[] = {
      {"4376 bytes", backupBuilder().raw(std::string(4376, '\0')),
       "The file is too small to be a valid .kivpak backup"},
      {"empty file", backupBuilder(), "The file is too small to be a valid .kivpak backup"},
      {"4377 NUL bytes", backupBuilder().endMarker(), "No files found in this .kivpak archive"},
      {"stray bytes after the data",
       backupBuilder().file("", "a", "xyz").raw(std::string(100, 'x')),
       "Ufullstendig filhode ved byte " + second},
      {"invalid size", backupBuilder().file("", "a", "xyz").add(badSize),
       "Invalid file size at byte " + second},
      {"invalid mtime", backupBuilder().file("", "a", "xyz").add(badTime),
       "Invalid timestamp at byte " + second},
      {"data past the end", backupBuilder().file("", "a", "xyz").add(tooLong),
       "Incomplete .kivpak backup: d\\c"},
      {"path rule", backupBuilder().file("", "a", "xyz").file("../x", "b", ""),
       "unsafe archive path: ../x/b"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanError(c.backup), c.message);
  }
}

// One member breaks several rules at once, and the test mends them one at a time, so each message
// shows which check comes first.
TEST_F(Scanner, SizeIsCheckedBeforeTimeAndPathBeforeLength) {
  rawMember m;
  m.name = "con";
  m.sizeField = "x";
  m.mtimeField = "y";
  EXPECT_EQ(scanError(backupBuilder().add(m)), "Invalid file size at byte 0");
  // The size is now a valid number, but no data follows. The last message still names the reserved
  // filename, so the path is judged before the missing 999 bytes.
  m.sizeField = "999";
  EXPECT_EQ(scanError(backupBuilder().add(m)), "Invalid timestamp at byte 0");
  // An empty time field is accepted, which lets the scan go on to the path.
  m.mtimeField = "";
  EXPECT_EQ(scanError(backupBuilder().add(m)), "reserved Windows filename: con");
}

// This is the counterpart of the refused member whose size field is one byte too large: the same
// ten bytes are complete when the size matches them.
TEST_F(Scanner, DataEndingExactlyAtTheEndOfTheFileIsComplete) {
  rawMember m;
  m.name = "c";
  m.data = "0123456789";
  const Result<archiveInfo> r = scan(backupBuilder().add(m));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().totalSize, kHeader + 10);
}

TEST_F(Scanner, MissingFileGivesThePlatformError) {
  const Result<archiveInfo> r = analyzeArchive(dir_.file("missing.kivpak"));
  ASSERT_FALSE(r.ok());
  // Only the file name is looked for, as the rest of the text comes from the platform and varies.
  EXPECT_NE(r.error().message().find("missing.kivpak"), std::string::npos) << r.error().message();
}

TEST_F(Scanner, ReadsHintsOnlyFromARootPackageJson) {
  const std::string zlib = R"({"compression": "zlib", "encrypted": true})";
  struct hintCase {
    std::string what;
    backupBuilder backup;
    std::string compression;
    bool encrypted;
  };
  // The last document has no "encrypted" key and the result is false, although the first one said
  // true. A later package.json replaces the hints as a whole instead of adding to them.
  const hintCase cases[] = {
      {"root", backupBuilder().file("", "package.json", zlib), "zlib", true},
      {"root with prefix .", backupBuilder().file(".", "package.json", zlib), "zlib", true},
      {"capital letters", backupBuilder().file("", "PACKAGE.JSON", zlib), "zlib", true},
      {"in a folder", backupBuilder().file("sub", "package.json", zlib), "", false},
      {"empty: not JSON, resets the hints",
       backupBuilder().file("", "package.json", zlib).file("", "package.json", ""), "", false},
      {"the later one stands",
       backupBuilder()
           .file("", "package.json", zlib)
           .file("", "package.json", R"({"compression":"bz2"})"),
       "bz2", false},
  };
  for (const hintCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<archiveInfo> r = scan(c.backup);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().compression, c.compression);
    EXPECT_EQ(r.value().encrypted, c.encrypted);
  }
}

TEST_F(Scanner, PackageJsonOfFourMebibytesIsReadAndOneByteMoreIsNot) {
  // A JSON document padded with spaces to an exact size.
  const auto document = [](std::size_t size) {
    std::string json = R"({"compression":"bzip2"})";
    // JSON allows spaces after the document, so padding changes the size without affecting whether
    // it parses.
    json.resize(size, ' ');
    return json;
  };
  const std::size_t limit = 4 * 1024 * 1024;
  const Result<archiveInfo> atLimit =
      scan(backupBuilder().file("", "package.json", document(limit)));
  ASSERT_TRUE(atLimit.ok()) << atLimit.error().message();
  EXPECT_EQ(atLimit.value().compression, "bzip2");

  // The second document is one byte over the limit and names "bzip2", so the result shows whether
  // it was read. Unlike an empty package.json, one that is too large leaves the earlier hints
  // alone.
  const Result<archiveInfo> over = scan(backupBuilder()
                                            .file("", "package.json", R"({"compression":"gz"})")
                                            .file("", "package.json", document(limit + 1)));
  ASSERT_TRUE(over.ok()) << over.error().message();
  // The limit concerns only reading the hints; the large member is still listed like any other.
  EXPECT_EQ(over.value().entries.size(), 2u);
  EXPECT_EQ(over.value().compression, "gz");  // the earlier one's hints stand
}

TEST_F(Scanner, DuplicateNamesAreBothListed) {
  const Result<archiveInfo> r = scan(backupBuilder().file("a", "x", "1").file("a", "x", "22"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r.value().entries.size(), 2u);
  // Both copies count, 1 + 2 bytes, so neither replaces the other in the listing or in the sum.
  EXPECT_EQ(r.value().bytes, 3);
}

}  // namespace
}  // namespace kivpak
