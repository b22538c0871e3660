#include <gtest/gtest.h>

#include <string>

#include "backup_builder.h"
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
  EXPECT_EQ(salvaged.status, 0) << salvaged.err;
  EXPECT_EQ(salvaged.err, "");
  EXPECT_EQ(salvaged.out, plain.out);

  const outcome plainJson = runKivpak({"list", "--json", backup});
  const outcome salvagedJson = runKivpak({"list", "--salvage", "--json", backup});
  EXPECT_EQ(salvagedJson.status, 0) << salvagedJson.err;
  ASSERT_EQ(plainJson.out.substr(plainJson.out.size() - 2), "}\n");
  EXPECT_EQ(salvagedJson.out,
            plainJson.out.substr(0, plainJson.out.size() - 2) + R"(,"damage":[]})" + "\n");
}

// a (sound) at 0, ../x/b (unsafe) at 4390, wp/d.txt (time damaged) at 8769,
// c (size damaged) at 13148 with its 5 data bytes at 17525, e.txt at 17530,
// then an end marker.
backupBuilder damagedBackup() {
  rawMember d;
  d.name = "d.txt";
  d.prefix = "wp";
  d.data = "dd";
  d.mtimeField = "12:00";
  rawMember c;
  c.name = "c";
  c.data = "hello";
  c.sizeField = "5?";
  backupBuilder b;
  b.file("", "index.php", "<?php echo 1;").file("../x", "b", "12").add(d).add(c);
  b.file("", "e.txt", "eee").endMarker();
  return b;
}

TEST_F(ListSalvage, ListsWhatIsIntactAndNamesEachDamageOnStandardError) {
  const std::string backup = damagedBackup().writeInto(dir_);
  const outcome r = runKivpak({"list", "--salvage", backup});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "SIZE  MODIFIED (UTC)       PATH\n"
            "  13  -                    index.php\n"
            "   2  -                    wp/d.txt\n"
            "   3  -                    e.txt\n"
            "3 members, 18 B, compression: unknown, not encrypted\n");
  EXPECT_EQ(r.err,
            "kivpak: lost ../x/b: unsafe archive path: ../x/b\n"
            "kivpak: damaged bytes 8769 to 13145: invalid timestamp; kept without a time: "
            "wp/d.txt\n"
            "kivpak: lost c: invalid size field\n"
            "kivpak: damaged bytes 17525 to 17529: no member header\n");

  const outcome refused = runKivpak({"list", backup});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kivpak: unsafe archive path: ../x/b\n");
}

TEST_F(ListSalvage, JsonAddsTheDamagesAndMessagesAreEscaped) {
  rawMember cut;
  cut.name = "e\x1b";
  cut.sizeField = "10";
  cut.data = "abc";
  const std::string backup =
      backupBuilder().file("", "package.json", "{}").add(cut).writeInto(dir_);
  const outcome r = runKivpak({"list", "--salvage", "--json", backup});
  EXPECT_EQ(r.status, 1);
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

}  // namespace
}  // namespace kivpak::cli
