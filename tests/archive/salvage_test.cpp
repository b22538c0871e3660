/*
 * Builds backups in memory, damages them in chosen places and checks which members salvageArchive
 * keeps and how it describes the rest. Three small members with known offsets are the raw
 * material, so each expected position can be worked out from the header size and the data lengths.
 * The fixture writes a builder's bytes to a temporary file, opens it and runs the salvage; two
 * helpers then flatten the result into tuples that compare in one step. Other tests hold the
 * salvage of sound backups against analyzeArchive and check when the compression counts as
 * unknown.
 */
#include "archive/salvage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "archive/scanner.h"
#include "backup_builder.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

using fixture::backupBuilder;
using fixture::rawMember;

// Every member's data is preceded by a header of this many bytes, and an end marker takes up the
// same space. The offsets and lengths expected below are sums of this and the data sizes, so a
// changed data string shifts them.
constexpr std::int64_t kHeader = 4377;

// Bytes that are the same on every run, so a failure can be replayed.
std::string randomBytes(std::size_t count, std::uint64_t seed) {
  // The standard fixes the output sequence of mt19937_64 for a given seed, so the bytes agree
  // across platforms too.
  std::mt19937_64 generator(seed);
  std::string bytes(count, '\0');
  // Each generated word fills eight bytes, lowest byte first, and the inner bound cuts the last
  // one short: for 100 bytes, twelve words are used whole and the thirteenth gives four bytes.
  for (std::size_t i = 0; i < count; i += 8) {
    std::uint64_t word = generator();
    for (std::size_t j = i; j < std::min(count, i + 8); ++j, word >>= 8) {
      bytes[j] = static_cast<char>(word & 0xFF);
    }
  }
  return bytes;
}

// The sound backup every damaged one is made from: three members, then an
// end marker.
//   a: header at 0,          13 data bytes at H
//   b: header at H+13,        6 data bytes at 2H+13 ("wp-content\style.css")
//   c: header at 2H+19,      11 data bytes at 3H+19
const std::string kStyle = "wp-content\\style.css";
// The header of b starts at 4377 + 13 = 4390, right after a's data; most damages in the table
// below begin here.
constexpr std::int64_t kB = kHeader + 13;
// The header of c starts after two headers and 13 + 6 data bytes, at 8773. A case that inserts
// bytes earlier adds their count, as in kC + 1000.
constexpr std::int64_t kC = 2 * kHeader + 19;

rawMember memberA() {
  rawMember m;
  m.name = "index.php";
  m.data = "<?php echo 1;";
  m.mtimeField = "1600000000";
  return m;
}
// Most damaged variants start from this one, as it sits between two sound members and has a
// folder, a time and a checksum that can each be checked.
rawMember memberB() {
  rawMember m;
  m.name = "style.css";
  m.prefix = "wp-content";
  m.data = "body{}";
  m.mtimeField = "1700000000";
  m.checksum = "0aB1c2D3";
  return m;
}
rawMember memberC() {
  rawMember m;
  m.name = "readme.txt";
  m.data = "hello world";
  return m;
}

using kept = std::tuple<std::string, std::int64_t, std::int64_t>;  // name, offset, length
// offset, length, reason, name, lost
using found = std::tuple<std::int64_t, std::int64_t, std::string, std::string, bool>;

class Salvage : public testing::Test {
 protected:
  // A backup that cannot be opened comes back as the error of the same Result, so the caller's
  // single check of ok() covers both steps and prints the message.
  Result<salvageResult> salvage(const backupBuilder& backup) {
    const Result<backupFile> opened = backupFile::open(backup.writeInto(dir_));
    if (!opened.ok()) {
      return opened.error();
    }
    return salvageArchive(opened.value());
  }

  fixture::tempDir dir_;
};

// Flattening to tuples lets one EXPECT_EQ check number, order and values together, and a failure
// prints both lists.
std::vector<kept> keptOf(const salvageResult& r) {
  std::vector<kept> list;
  for (const archiveEntry& e : r.info.entries) {
    list.emplace_back(e.name, e.offset, e.length);
  }
  return list;
}

std::vector<found> damagesOf(const salvageResult& r) {
  std::vector<found> list;
  for (const damage& d : r.damages) {
    list.emplace_back(d.offset, d.length, d.reason, d.name, d.lost);
  }
  return list;
}

// Each case pairs a builder with the members that must survive and the damages that must be
// reported, both in file order. A damage is lost when a named member could not be kept. It is not
// lost for stretches without a usable header, nor for a member kept without its time.
TEST_F(Salvage, KeepsEveryIntactMemberAndReportsEachDamage) {
  rawMember badSize = memberB();
  // Without a readable size nothing says where the data ends. The member is given up, its header
  // is one damage, and its six data bytes become a second one while the next header is searched
  // for.
  badSize.sizeField = "6#";
  rawMember badTime = memberB();
  // The size is still good here, so the walk knows where the next header is and the member can be
  // kept.
  badTime.mtimeField = "17000x0000";
  rawMember unsafe = memberB();
  // The header is readable and only the path is refused, so header and data are reported as one
  // damage of kHeader + 6 bytes.
  unsafe.prefix = "../wp-content";
  rawMember cutC = memberC();
  // The size field is set by hand to 11 while only 5 bytes follow, which gives "5 of 11 bytes
  // present" and a damage of kHeader + 5.
  cutC.sizeField = "11";
  cutC.data = "hello";
  // A header in the lost data that nothing like a header follows: not
  // confirmed, so not taken for a member.
  rawMember fake;
  fake.name = "fake.txt";
  fake.data = "xyz";
  rawMember holdsHeader = memberB();
  holdsHeader.sizeField = "6#";
  // After fake's three bytes comes "!!!!" instead of another header. The whole stretch of 4377 + 7
  // bytes must therefore be one damage, and c's data moves to 4 * 4377 + 20.
  holdsHeader.data = fixture::headerBytes(fake) + "xyz!!!!";
  rawMember hugeB = memberB();
  hugeB.sizeField = "6#";
  hugeB.data = randomBytes(std::size_t{32} << 20, 3);
  rawMember nulsAtEnd = badSize;
  // The NULs are appended as single characters because a string literal would end at the first
  // one. Together with the end marker they form a run of 4379 NULs, of which the first two still
  // belong to the 8 damaged bytes.
  nulsAtEnd.data = std::string("body{}") + '\0' + '\0';
  rawMember nulRun = badSize;
  // With 4376 NULs and then an "x" the run is one byte too short to be an end marker, so the
  // search must go on and still find c.
  nulRun.data = std::string(kHeader - 1, '\0') + "x";
  // An end marker only by its name: the walk ends there as a plain scan does.
  rawMember blankName;
  blankName.sizeField = "12";
  // This would be an invalid time in a member. The cases using it expect no damage for it, because
  // the blank name already ends the walk.
  blankName.mtimeField = "x";
  rawMember nulFolder = memberC();
  // The prefix is joined from pieces so that the NUL lands inside it; as one literal it would stop
  // after "wp".
  nulFolder.prefix = std::string("wp") + '\0' + "x";
  const std::string nulFolderPath = std::string("wp") + '\0' + "x\\readme.txt";
  const std::string headerC = fixture::headerBytes(memberC());
  const std::string garbage = randomBytes(1000, 1);
  const std::string shortGarbage = randomBytes(100, 2);

  // These are the positions in an undamaged layout. Cases that put bytes in front of a member
  // spell out the shifted offset: with 1000 random bytes before b, its data starts at 2 * kHeader
  // + 1013.
  const kept a{"index.php", kHeader, 13};
  const kept b{kStyle, 2 * kHeader + 13, 6};
  const kept c{"readme.txt", 3 * kHeader + 19, 11};
  struct salvageCase {
    std::string what;
    backupBuilder backup;
    std::vector<kept> members;
    std::vector<found> damages;
  };
  // In the case with a member after an end marker, the marker sits at kC and the last damage
  // begins one header later. Its length of 2 * kHeader + 11 covers c's header, c's data and the
  // second marker, so it reaches the end of the file.
  const salvageCase cases[] = {
      {"sound",
       backupBuilder().add(memberA()).add(memberB()).add(memberC()).endMarker(),
       {a, b, c},
       {}},
      {"sound, stray bytes after the end marker are ignored as by the scan",
       backupBuilder().add(memberA()).endMarker().raw(garbage),
       {a},
       {}},
      {"cut inside a member's data",
       backupBuilder().add(memberA()).add(memberB()).add(cutC),
       {a, b},
       {{kC, kHeader + 5, "cut short: 5 of 11 bytes present", "readme.txt", true}}},
      {"cut inside a header",
       backupBuilder().add(memberA()).add(memberB()).raw(headerC.substr(0, 300)),
       {a, b},
       {{kC, 300, "header cut short: 300 of 4377 bytes present", "", false}}},
      {"a file shorter than one header",
       backupBuilder().raw(headerC.substr(0, 100)),
       {},
       {{0, 100, "header cut short: 100 of 4377 bytes present", "", false}}},
      {"random bytes between two members",
       backupBuilder().add(memberA()).raw(garbage).add(memberB()).add(memberC()).endMarker(),
       {a, {kStyle, 2 * kHeader + 1013, 6}, {"readme.txt", 3 * kHeader + 1019, 11}},
       {{kB, 1000, "no member header", "", false}}},
      // The size field then falls on the next header's padding and reads 0.
      {"fewer random bytes than a header between two members",
       backupBuilder().add(memberA()).raw(shortGarbage).add(memberB()).add(memberC()),
       {a, {kStyle, 2 * kHeader + 113, 6}, {"readme.txt", 3 * kHeader + 119, 11}},
       {{kB, 100, "no member header", "", false}}},
      {"damaged size field",
       backupBuilder().add(memberA()).add(badSize).add(memberC()).endMarker(),
       {a, c},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, 6, "no member header", "", false}}},
      {"damaged size field, a header in its data without a header after it",
       backupBuilder().add(memberA()).add(holdsHeader).add(memberC()).endMarker(),
       {a, {"readme.txt", 4 * kHeader + 20, 11}},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, kHeader + 7, "no member header", "", false}}},
      {"damaged size field of the last member, nothing after it",
       backupBuilder().add(memberA()).add(badSize),
       {a},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, 6, "no member header", "", false}}},
      {"damaged mtime field",
       backupBuilder().add(memberA()).add(badTime).add(memberC()).endMarker(),
       {a, b, c},
       {{kB, kHeader, "invalid timestamp; kept without a time", kStyle, false}}},
      {"unsafe path in the middle",
       backupBuilder().add(memberA()).add(unsafe).add(memberC()).endMarker(),
       {a, c},
       {{kB, kHeader + 6, "unsafe archive path: ../wp-content/style.css",
         "../wp-content\\style.css", true}}},
      {"two damages: random bytes, then a member cut short",
       backupBuilder().add(memberA()).raw(garbage).add(memberB()).add(cutC),
       {a, {kStyle, 2 * kHeader + 1013, 6}},
       {{kB, 1000, "no member header", "", false},
        {kC + 1000, kHeader + 5, "cut short: 5 of 11 bytes present", "readme.txt", true}}},
      {"damaged size field of the last member, then an end marker",
       backupBuilder().add(memberA()).add(badSize).endMarker(),
       {a},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, 6, "no member header", "", false}}},
      // Data may end in NULs (a gzip trailer often does): the end marker is
      // the last header's worth of the run.
      {"damaged size field, its data ending in NULs, then an end marker",
       backupBuilder().add(memberA()).add(nulsAtEnd).endMarker(),
       {a},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, 8, "no member header", "", false}}},
      {"damaged size field, NULs in its data one short of a header",
       backupBuilder().add(memberA()).add(nulRun).add(memberC()).endMarker(),
       {a, {"readme.txt", 4 * kHeader + 13, 11}},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, kHeader, "no member header", "", false}}},
      {"damaged size field, then an end marker and a member after it",
       backupBuilder().add(memberA()).add(badSize).endMarker().add(memberC()).endMarker(),
       {a},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, 6, "no member header", "", false},
        {kC + kHeader, 2 * kHeader + 11, "a member header after an end marker", "", false}}},
      {"damaged mtime field, then an end marker whose other fields are not blank",
       backupBuilder().add(memberA()).add(badTime).add(blankName),
       {a, b},
       {{kB, kHeader, "invalid timestamp; kept without a time", kStyle, false}}},
      {"random bytes, then a member and an end marker whose other fields are not blank",
       backupBuilder().add(memberA()).raw(garbage).add(memberB()).add(blankName),
       {a, {kStyle, 2 * kHeader + 1013, 6}},
       {{kB, 1000, "no member header", "", false}}},
      {"damaged mtime field, then a NUL in the next member's folder",
       backupBuilder().add(memberA()).add(badTime).add(nulFolder).endMarker(),
       {a, b},
       {{kB, kHeader, "invalid timestamp; kept without a time", kStyle, false},
        {kC, kHeader + 11, "invalid NUL byte in file path", nulFolderPath, true}}},
      {"random bytes, then a member and a NUL in the next member's folder",
       backupBuilder().add(memberA()).raw(garbage).add(memberB()).add(nulFolder).endMarker(),
       {a, {kStyle, 2 * kHeader + 1013, 6}},
       {{kB, 1000, "no member header", "", false},
        {kC + 1000, kHeader + 11, "invalid NUL byte in file path", nulFolderPath, true}}},
      {"32 MiB of random bytes after a damaged header",
       backupBuilder().add(memberA()).add(hugeB).add(memberC()).endMarker(),
       {a, {"readme.txt", 3 * kHeader + 13 + (std::int64_t{32} << 20), 11}},
       {{kB, kHeader, "invalid size field", kStyle, true},
        {kB + kHeader, std::int64_t{32} << 20, "no member header", "", false}}},
  };
  for (const salvageCase& item : cases) {
    SCOPED_TRACE(item.what);
    // The measured time includes writing the backup to disk and opening it, since salvage() does
    // both; the limit below leaves ample room for that.
    const auto start = std::chrono::steady_clock::now();
    const Result<salvageResult> r = salvage(item.backup);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(keptOf(r.value()), item.members);
    EXPECT_EQ(damagesOf(r.value()), item.damages);
    // The total is the size of the whole file, damaged stretches and end marker included, not the
    // sum of what was kept.
    EXPECT_EQ(r.value().info.totalSize, item.backup.size());
    // One pass over the file: a search that re-reads a header's worth of
    // bytes at every offset takes minutes here.
    EXPECT_LT(took.count(), 20.0);
  }
}

TEST_F(Salvage, KeptMembersCarryTheirFieldsAndAnInvalidTimeBecomesNone) {
  rawMember badTime = memberB();
  // A minus sign makes the field invalid even though "-5" reads as a number. The member stays, and
  // its time becomes 0, which stands for none.
  badTime.mtimeField = "-5";
  const Result<salvageResult> r =
      salvage(backupBuilder().add(memberA()).add(badTime).add(memberC()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::vector<archiveEntry>& entries = r.value().info.entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mtime, 1600000000);
  EXPECT_EQ(entries[1].mtime, 0);
  EXPECT_EQ(entries[1].checksum, "0aB1c2D3");
  // The sum is 13 + 6 + 11, so a member kept without its time still counts with its data.
  EXPECT_EQ(r.value().info.bytes, 30);
}

// On a backup without damage the salvage must agree with the plain scan in every field compared
// here. The backups cover endings with and without a marker, a stray byte after one, and a
// package.json that is valid, in capitals or not parseable.
TEST_F(Salvage, SoundBackupsGiveExactlyTheScansRecord) {
  const std::string zlib = R"({"compression": "zlib", "encrypted": true})";
  const backupBuilder backups[] = {
      backupBuilder().add(memberA()).add(memberB()).add(memberC()).endMarker(),
      backupBuilder().file("", "package.json", zlib).add(memberB()).file("", "empty", ""),
      backupBuilder().file("d", "x", "1").file("", "PACKAGE.JSON", zlib).endMarker().raw("x"),
      backupBuilder().file("", "package.json", "{").add(memberA()).endMarker(),
  };
  for (const backupBuilder& backup : backups) {
    const std::string path = backup.writeInto(dir_);
    const Result<archiveInfo> scanned = analyzeArchive(path);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    const Result<salvageResult> r = salvageArchive(backupFile::open(path).value());
    ASSERT_TRUE(r.ok()) << r.error().message();
    const archiveInfo& info = r.value().info;
    // The counts must match before the loop, which uses one index for both lists.
    ASSERT_EQ(info.entries.size(), scanned.value().entries.size());
    for (std::size_t i = 0; i < info.entries.size(); ++i) {
      const archiveEntry& got = info.entries[i];
      const archiveEntry& want = scanned.value().entries[i];
      EXPECT_EQ(std::tie(got.name, got.offset, got.length, got.mtime, got.checksum),
                std::tie(want.name, want.offset, want.length, want.mtime, want.checksum));
    }
    EXPECT_EQ(info.bytes, scanned.value().bytes);
    EXPECT_EQ(info.compression, scanned.value().compression);
    EXPECT_EQ(info.encrypted, scanned.value().encrypted);
    EXPECT_EQ(info.totalSize, scanned.value().totalSize);
    EXPECT_TRUE(r.value().damages.empty());
    // This holds even for the last backup, whose package.json is only "{": without any damage an
    // unreadable document does not make the compression unknown.
    EXPECT_FALSE(r.value().compressionUnknown);
  }
}

// The value found and the doubt about it are checked separately. A package.json read before the
// damage settles the matter. One read after it still supplies "bz2", yet the flag stays set.
TEST_F(Salvage, CompressionIsUnknownWhenDamageMeetsNoReadableRootPackageJson) {
  const std::string bz2 = R"({"compression":"bz2"})";
  rawMember badSize = memberB();
  badSize.sizeField = "x";
  // The size field one short, still a number: the walk goes on one byte
  // early and the document no longer parses.
  rawMember oneShort;
  oneShort.name = "package.json";
  oneShort.data = bz2;
  // The document is 21 bytes long and the field says 20, so the closing brace is cut off and the
  // next header is looked for on that brace. The size itself raises no complaint; the damage shows
  // only at the following header.
  oneShort.sizeField = std::to_string(bz2.size() - 1);
  // In the case with "junk", the header of package.json is followed by one with a bad size field.
  // The document is then expected to be lost, leaving the compression empty as well as unknown.
  struct hintCase {
    std::string what;
    backupBuilder backup;
    std::string compression;
    bool compressionUnknown;
  };
  const hintCase cases[] = {
      {"package.json, then damage",
       backupBuilder().file("", "package.json", bz2).add(badSize).add(memberC()), "bz2", false},
      {"damage, then package.json",
       backupBuilder().add(memberA()).add(badSize).file("", "package.json", bz2), "bz2", true},
      {"damage, no package.json", backupBuilder().add(memberA()).add(badSize).add(memberC()), "",
       true},
      {"package.json lost to the damage",
       backupBuilder().add(memberA()).raw("junk").file("", "package.json", bz2).add(badSize), "",
       true},
      {"package.json that does not parse, then damage",
       backupBuilder().file("", "package.json", bz2.substr(0, 5)).add(badSize).add(memberC()), "",
       true},
      {"package.json whose size field is one short",
       backupBuilder().add(oneShort).add(memberB()).add(memberC()), "", true},
  };
  for (const hintCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<salvageResult> r = salvage(c.backup);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value().info.compression, c.compression);
    EXPECT_EQ(r.value().compressionUnknown, c.compressionUnknown);
  }
}

}  // namespace
}  // namespace kivpak
