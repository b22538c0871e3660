/*
 * Runs list, extract and test with --salvage on damaged backups and checks what is still
 * delivered, how each loss is worded and that any damage makes the exit status 1. Damage is made
 * with rawMember, whose header fields can be set to invalid text, with raw bytes, or by changing
 * compressed data. Sound backups go through the same commands with and without the option, and
 * must give the same result apart from an empty damage list in the JSON. The byte positions
 * expected here all follow from a member being a header of 4377 bytes followed by its data.
 */
#include <gtest/gtest.h>

#include <string>

#include <filesystem>
#include <vector>

#include "backup_builder.h"
#include "compress.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
using fixture::rawMember;

class ListSalvage : public testing::Test {
 protected:
  fixture::tempDir dir_;
};

TEST_F(ListSalvage, SoundBackupListsAsWithoutIt) {
  const std::string backup = backupBuilder()
                                 .file("", "package.json", R"({"compression":"GZip"})")
                                 .file("wp-content", "style.css", "body{}", 1700000000)
                                 .endMarker()
                                 .writeInto(dir_);
  const outcome plain = runKivpak({"list", backup});
  const outcome salvaged = runKivpak({"list", "--salvage", backup});
  // No damage means status 0 and nothing on standard error, as in a plain run.
  EXPECT_EQ(salvaged.status, 0) << salvaged.err;
  EXPECT_EQ(salvaged.err, "");
  EXPECT_EQ(salvaged.out, plain.out);

  const outcome plainJson = runKivpak({"list", "--json", backup});
  const outcome salvagedJson = runKivpak({"list", "--salvage", "--json", backup});
  EXPECT_EQ(salvagedJson.status, 0) << salvagedJson.err;
  // The JSON must end in this way for the line below to cut off the closing brace and add the
  // damage list before it.
  ASSERT_EQ(plainJson.out.substr(plainJson.out.size() - 2), "}\n");
  EXPECT_EQ(salvagedJson.out,
            plainJson.out.substr(0, plainJson.out.size() - 2) + R"(,"damage":[]})" + "\n");
}

// a (sound) at 0, ../x/b (unsafe) at 4390, wp/d.txt (time damaged) at 8769,
// e.txt at 13148, c (size damaged) at 17528 with its 5 data bytes at 21905,
// then an end marker. (A damaged size right after d.txt would leave nothing
// to trust d.txt's size by.)
backupBuilder damagedBackup() {
  rawMember d;
  d.name = "d.txt";
  d.prefix = "wp";
  d.data = "dd";
  // Not a number, so the time is unusable while name and size still are; the member is kept
  // without a time.
  d.mtimeField = "12:00";
  rawMember c;
  c.name = "c";
  c.data = "hello";
  // Without a readable size the end of this member is unknown, so its header is lost and its five
  // data bytes are reported separately.
  c.sizeField = "5?";
  backupBuilder b;
  b.file("", "index.php", "<?php echo 1;").file("../x", "b", "12").add(d);
  b.file("", "e.txt", "eee").add(c).endMarker();
  return b;
}

TEST_F(ListSalvage, ListsWhatIsIntactAndNamesEachDamageOnStandardError) {
  const std::string backup = damagedBackup().writeInto(dir_);
  const outcome r = runKivpak({"list", "--salvage", backup});
  EXPECT_EQ(r.status, 1);
  // The three members kept hold 13 + 2 + 3 = 18 bytes. No package.json is in this backup to name a
  // compression.
  EXPECT_EQ(r.out,
            "SIZE  MODIFIED (UTC)       PATH\n"
            "  13  -                    index.php\n"
            "   2  -                    wp/d.txt\n"
            "   3  -                    e.txt\n"
            "3 members, 18 B, compression: unknown, not encrypted\n");
  // Ranges include their last byte: the header at 8769 ends at 8769 + 4377 - 1 = 13145, and the
  // five bytes of "hello" run from 21905 to 21909.
  EXPECT_EQ(r.err,
            "kivpak: lost ../x/b: unsafe archive path: ../x/b\n"
            "kivpak: damaged bytes 8769 to 13145: invalid timestamp; kept without a time: "
            "wp/d.txt\n"
            "kivpak: lost c: invalid size field\n"
            "kivpak: damaged bytes 21905 to 21909: no member header\n");

  // Without --salvage the first bad member ends the command, and not even the sound index.php
  // before it is listed.
  const outcome refused = runKivpak({"list", backup});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kivpak: unsafe archive path: ../x/b\n");
}

TEST_F(ListSalvage, JsonAddsTheDamagesAndMessagesAreEscaped) {
  rawMember cut;
  cut.name = "e\x1b";
  // The header promises ten bytes but three follow, and the file ends there.
  cut.sizeField = "10";
  cut.data = "abc";
  const std::string backup =
      backupBuilder().file("", "package.json", "{}").add(cut).writeInto(dir_);
  const outcome r = runKivpak({"list", "--salvage", "--json", backup});
  EXPECT_EQ(r.status, 1);
  // The damage starts where package.json ends, at 4377 + 2 = 4379. Its length is a header and the
  // three bytes present, 4380, which adds up to the total size of 8759.
  EXPECT_EQ(r.out, R"({"entries":[{"name":"package.json","offset":4377,"length":2,"mtime":0,)"
                   R"("checksum":""}],"bytes":2,"compression":"","encrypted":false,)"
                   R"("totalSize":8759,"damage":[{"offset":4379,"length":4380,)"
                   R"("reason":"cut short: 3 of 10 bytes present","name":"e\u001b"}]})"
                   "\n");
  EXPECT_EQ(r.err, "kivpak: lost e\\x1b: cut short: 3 of 10 bytes present\n");
}

TEST_F(ListSalvage, NothingReadableIsAFailure) {
  struct emptyCase {
    std::string what;
    backupBuilder backup;
    std::string err;
  };
  // An end marker alone is no damage but still leaves nothing to list. Nine bytes are too few for
  // a header, so all of them, 0 to 8, are reported.
  const emptyCase cases[] = {
      {"only an end marker", backupBuilder().endMarker(),
       "kivpak: No files found in this .kivpak archive\n"},
      {"part of a header", backupBuilder().raw("index.php"),
       "kivpak: damaged bytes 0 to 8: header cut short: 9 of 4377 bytes present\n"},
  };
  for (const emptyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome r = runKivpak({"list", "--salvage", c.backup.writeInto(dir_)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

class ExtractSalvage : public testing::Test {
 protected:
  fixture::tempDir dir_;
};

// A zlib backup whose second member is corrupt and whose last is cut short.
std::string corruptAndCut(const fixture::tempDir& dir) {
  rawMember bad;
  bad.name = "bad.txt";
  bad.data = fixture::zlibCompress("this will not decode");
  // The flipped bit lies in the four-byte checksum that ends a zlib stream, so the data decodes in
  // full and only the final check fails.
  bad.data[bad.data.size() - 2] ^= 0x40;
  rawMember cut;
  cut.name = "cut.txt";
  // This member must stay last: with another one after it, the bytes that follow would count
  // towards its 100.
  cut.sizeField = "100";
  cut.data = "ab";
  return backupBuilder()
      .file("", "package.json", R"({"compression":"zlib"})")
      .file("", "good.txt", fixture::zlibCompress("good"), 1700000000)
      .add(bad)
      .add(cut)
      .writeInto(dir);
}

TEST_F(ExtractSalvage, NamesEachLossAndCountsThemAndFailsTheRun) {
  const std::string backup = corruptAndCut(dir_);
  const std::string out = dir_.file("out");
  // Two jobs may finish in either order, yet the losses must be named in archive order.
  const outcome r = runKivpak({"extract", "--salvage", "-j2", backup, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kivpak: lost bad.txt: zlib: incorrect data check\n"
            "kivpak: lost cut.txt: cut short: 2 of 100 bytes present\n");
  // package.json and good.txt are the two files. A lost member counts with its header: 4377 + 28
  // for bad.txt and 4377 + 2 for cut.txt, 8784 bytes in all.
  EXPECT_EQ(r.out, "2 files extracted to: " + out + "\nmembers lost: 2, bytes lost: " +
                       std::to_string(4377 + 28 + 4377 + 2) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out" / "good.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out" / "bad.txt"));

  // Testing must find the same losses as extracting, word for word, without writing files.
  const outcome checked = runKivpak({"test", "--salvage", backup});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.err, r.err);
  EXPECT_EQ(checked.out, "2 members OK\nmembers lost: 2, bytes lost: " +
                             std::to_string(4377 + 28 + 4377 + 2) + "\n");
}

TEST_F(ExtractSalvage, ASoundBackupGivesWhatAPlainRunGives) {
  const std::string backup = backupBuilder()
                                 .file("", "package.json", R"({"compression":"zlib"})")
                                 .file("wp", "a.php", fixture::zlibCompress("<?php"), 1700000000)
                                 .endMarker()
                                 .writeInto(dir_);
  const outcome plain = runKivpak({"extract", backup, dir_.file("out")});
  // Moving the first result away lets the second run use the same path, which the output contains,
  // and start without existing files.
  std::filesystem::rename(dir_.path() / "out", dir_.path() / "plain");
  const outcome salvaged = runKivpak({"extract", "--salvage", backup, dir_.file("out")});
  EXPECT_EQ(salvaged.status, 0);
  EXPECT_EQ(salvaged.out, plain.out);
  EXPECT_EQ(salvaged.err, plain.err);
  EXPECT_EQ(runKivpak({"cat", backup, "wp/a.php"}).out, "<?php");

  const outcome plainTest = runKivpak({"test", backup});
  const outcome salvagedTest = runKivpak({"test", "--salvage", backup});
  EXPECT_EQ(salvagedTest.status, 0);
  EXPECT_EQ(salvagedTest.out, plainTest.out);
  EXPECT_EQ(salvagedTest.err, plainTest.err);
}

TEST_F(ExtractSalvage, DamageBeforeThePackageJsonRefusesUntilTheCompressionIsNamed) {
  const std::string backup = backupBuilder()
                                 .raw("garbage before anything")
                                 .file("", "package.json", R"({"compression":"zlib"})")
                                 .file("", "a.txt", fixture::zlibCompress("aaa"))
                                 .writeInto(dir_);
  const std::string out = dir_.file("out");
  // The backup does have a package.json, but the bytes before it put its header out of place, so
  // the compression has to come from the user.
  const outcome refused = runKivpak({"extract", "--salvage", backup, out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kivpak: damage comes before the backup's package.json, or it does not parse, so its "
            "compression is unknown; name it with --compression none|zlib|gzip|bzip2|deflate\n");
  // The refusal comes before the output folder is created.
  EXPECT_FALSE(std::filesystem::exists(out));

  // The name given is gzip although a.txt holds zlib data, and the file is still extracted.
  const outcome named =
      runKivpak({"extract", "-q", "--salvage", "--compression", "gzip", backup, out});
  EXPECT_EQ(named.status, 1);
  // The garbage shifted the first header: its name took it in, its size
  // field is out of place.
  EXPECT_EQ(named.err, "kivpak: lost garbage before anythingpackage.json: invalid size field\n");
  // With -q even the count of lost members is left out; the loss itself is still named on standard
  // error.
  EXPECT_EQ(named.out, "");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out" / "a.txt"));
}

TEST_F(ExtractSalvage, CompressionIsOnlyForSalvageAndOnlyTheFiveNames) {
  // No test here creates x.kivpak, so these messages and status 2 show that the options are
  // checked before the backup is opened.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"extract", "--compression", "zlib", "x.kivpak"},
       "kivpak: --compression is only for --salvage\n"},
      {{"test", "--salvage", "--compression", "lzma", "x.kivpak"},
       "kivpak: --compression takes none, zlib, gzip, bzip2 or deflate: lzma\n"},
  };
  for (const auto& c : cases) {
    const outcome r = runKivpak(c.args);
    EXPECT_EQ(r.status, 2);
    // linesOf drops the line end, which the expected text has, so it is added back. Only the first
    // line is compared.
    EXPECT_EQ(linesOf(r.err).at(0) + "\n", c.err);
  }
}

}  // namespace
}  // namespace kivpak::cli
