/*
 * Pins down what a job shows and reports: the destination folder proposed for a backup, the two
 * progress texts, and two runs of runExtractionJob that end early. The text tests are pure string
 * comparisons and pass the path style explicitly, so Windows paths are checked on every system.
 * The job tests build a small backup in a temporary folder and look at the outcome.
 */
#include <gtest/gtest.h>

#include "archive/progress.h"
#include "backup_builder.h"
#include "job/destination.h"
#include "job/extraction_job.h"
#include "job/progress_text.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

struct proposal {
  std::string backup;
  std::string destination;
};

TEST(ProposedDestination, WindowsPaths) {
  // At most one .bin is cut from the end, then at most one .kivpak, in either letter case. So
  // x.bin.bin keeps a .bin, and site.bin.kivpak keeps the .bin that is no longer last.
  const proposal cases[] = {
      {"C:\\Backups\\Site.KIVPAK.bin", "C:\\Backups\\Site-extracted"},
      {"C:\\b\\site.kivpak", "C:\\b\\site-extracted"},
      {"C:\\b\\backup.bin", "C:\\b\\backup-extracted"},
      {"C:\\b\\x.bin.bin", "C:\\b\\x.bin-extracted"},
      {"C:\\b\\site.bin.kivpak", "C:\\b\\site.bin-extracted"},
      {"C:\\b\\site.zip", "C:\\b\\site.zip-extracted"},
      {"C:\\b\\My Site.KIVPAK", "C:\\b\\My Site-extracted"},
      {"C:\\b\\.kivpak", "C:\\b\\-extracted"},
      {"C:\\b\\.bin", "C:\\b\\-extracted"},
      {"C:\\b\\.kivpak.bin", "C:\\b\\-extracted"},
      {"D:\\site.kivpak", "D:\\site-extracted"},
      {"C:/b//c/./site.kivpak", "C:\\b\\c\\site-extracted"},
      {"\\\\nas\\backups\\site.kivpak", "\\\\nas\\backups\\site-extracted"},
  };
  for (const proposal& c : cases) {
    EXPECT_EQ(proposedDestination(c.backup, pathStyle::windows), c.destination) << c.backup;
  }
}

TEST(ProposedDestination, PosixPaths) {
  EXPECT_EQ(proposedDestination("/srv/b/Site.kivpak.BIN", pathStyle::posix),
            "/srv/b/Site-extracted");
  EXPECT_EQ(proposedDestination("/site.kivpak", pathStyle::posix), "/site-extracted");
  EXPECT_EQ(proposedDestination("site.kivpak", pathStyle::posix), "site-extracted");
}

TEST(ProgressText, DetailLine) {
  // The percentage is printed as given, not worked out: 3 of 40 files would be 7 %, and 1536 bytes
  // of 1 GB would be 0 %.
  const extractProgress p{37, 3, 40, "x", 1536, 1073741824};
  EXPECT_EQ(detailLine(p), "3 of 40 files  |  1.5 KB av 1.00 GB  |  37 %");
  EXPECT_EQ(detailLine(extractProgress{0, 0, 5, "Ready to extract", 0, 0}),
            "0 of 5 files  |  0 B av 0 B  |  0 %");
}

TEST(ProgressText, ShownNameCutsLongNamesToTheirEnd) {
  const std::string name82(82, 'a');
  EXPECT_EQ(shownName(name82), name82);
  const std::string name83 = "b" + std::string(82, 'a');
  // At 83 characters the first three go and an ellipsis takes their place, so 81 are shown.
  EXPECT_EQ(shownName(name83), "\u2026" + std::string(80, 'a'));
  // Characters, not bytes, are counted (82 here, 122 bytes); backslashes show
  // as slashes.
  const std::string wide = "d\\" + std::string(39, 'x') + "\\" + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) {
      s += "\u00E6";
    }
    return s;
  }();
  // Byte 42 is where the two-byte letters begin: 2 + 39 + 1.
  EXPECT_EQ(shownName(wide), "d/" + std::string(39, 'x') + "/" + wide.substr(42));
  EXPECT_EQ(shownName("a\xFF"), "a\uFFFD");
}

// The backup has two reasons to be refused, and the error must name the compression. The one
// report before it shows that the scan had finished.
TEST(ExtractionJob, ReadySnapshotThenCompressionBeforeEncryption) {
  fixture::tempDir dir;
  const std::string backup =
      fixture::backupBuilder()
          .file("", "package.json", R"({"encrypted": true, "compression": "lzma"})")
          .file("", "a", "1")
          .writeInto(dir, "b.kivpak");
  std::vector<extractProgress> reports;
  std::stop_source stop;
  const jobOutcome r = runExtractionJob(stop.get_token(), backup, dir.file("out"),
                                        [&](extractProgress p) { reports.push_back(p); });
  EXPECT_EQ(r.error.message(), "This backup uses an unsupported compression format: lzma");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].current, "Ready to extract");
  // package.json counts as a member like any other.
  EXPECT_EQ(reports[0].total, 2);
  EXPECT_EQ(reports[0].totalBytes, 0);
}

TEST(ExtractionJob, CancelledDuringTheScanStopsBeforeTheFirstMember) {
  fixture::tempDir dir;
  const std::string backup = fixture::backupBuilder().file("", "a", "1").writeInto(dir, "b.kivpak");
  std::stop_source stop;
  // Stopped before the job starts, so the result does not depend on timing.
  stop.request_stop();
  const jobOutcome r = runExtractionJob(stop.get_token(), backup, dir.file("out"), nullptr);
  EXPECT_TRUE(r.error.is(errCancelled()));
  EXPECT_EQ(r.filesWritten, 0);
}

}  // namespace
}  // namespace kivpak
