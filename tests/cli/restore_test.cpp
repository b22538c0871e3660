/*
 * Restores a backup over a folder that already has files, and compares such a folder with the
 * backup, through the extract and diff commands. The RestoreCommand fixture extracts a backup and
 * then changes the result, so that each test starts with one edited file, one missing upload and
 * two untouched files. Its tests check the counts, the messages, the exit status and what is on
 * disk afterwards. The last test builds its own site, because it needs a member that cannot be
 * decoded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/path.h"
#include "backup_builder.h"
#include "compress.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
namespace fsys = std::filesystem;

// Every member gets this one time, while files the tests write themselves get the current time.
constexpr std::int64_t kTime = 1700000000;

// A live site: the backup's tree with one file edited and one missing.
class RestoreCommand : public testing::Test {
 protected:
  void SetUp() override {
    backup_ = backupBuilder()
                  .file("", "package.json", R"({"compression":""})", kTime)
                  .file("", "database.sql", "CREATE TABLE t;", kTime)
                  .file("", "index.php", "<?php", kTime)
                  .file("wp-content\\uploads", "a.jpg", "jpeg a", kTime)
                  .file("wp-content\\uploads", "b.jpg", "jpeg b", kTime)
                  .file("wp-content\\cache", "c.html", "cached", kTime)
                  .writeInto(dir_);
    // A fatal failure here keeps the test body from running on a site that was never made.
    ASSERT_EQ(runKivpak({"extract", "-q", backup_, site()}).status, 0);
    // With the two root files gone, a test can tell whether a restore brought them back. What
    // remains is index.php, edited, and b.jpg and c.html as extracted; a.jpg is missing.
    fsys::remove(fsys::path(site()) / "package.json");
    fsys::remove(fsys::path(site()) / "database.sql");
    fsys::remove(fsys::path(site()) / "wp-content" / "uploads" / "a.jpg");
    std::ofstream(fsys::path(site()) / "index.php") << "<?php // edited";
  }
  std::string site() const { return dir_.file("site"); }
  // The site's path in the form the summary line prints it.
  std::string shown() const { return cleanPath(site(), nativeStyle); }

  fixture::tempDir dir_;
  std::string backup_;
};

TEST_F(RestoreCommand, WritesWhatTheRulesSayAndCountsIt) {
  // Six members are accounted for: a.jpg is new, index.php is replaced, b.jpg and c.html are
  // unchanged, and the two root files are left out with a message each.
  const outcome r = runKivpak({"extract", "--overwrite", "if-changed", backup_, site()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "kivpak: left out package.json: name it to restore it\n"
            "kivpak: left out database.sql: name it to restore it\n");
  EXPECT_EQ(r.out, "2 files written (1 new, 1 over older files), 2 unchanged, 0 kept, to: " +
                       shown() + "\n");
  EXPECT_FALSE(fsys::exists(fsys::path(site()) / "database.sql"));
}

TEST_F(RestoreCommand, APatternNamesARootFileBackIn) {
  // The patterns select database.sql and the three files under wp-content. The first and a.jpg are
  // missing and so written; b.jpg and c.html exist and are kept. index.php matches no pattern and
  // is not counted.
  const outcome r =
      runKivpak({"extract", "--overwrite", "never", backup_, site(), "*.sql", "wp-content"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "2 files written (2 new, 0 over older files), 0 unchanged, 2 kept, to: " +
                       shown() + "\n");
  EXPECT_TRUE(fsys::exists(fsys::path(site()) / "database.sql"));
}

TEST_F(RestoreCommand, ADryRunWritesNothingAndSaysWhatWouldBeDone) {
  // Excluded members do not appear at all: c.html and database.sql have no line, while
  // package.json, which no option names, is shown as left out.
  const outcome r = runKivpak({"extract", "--dry-run", "--overwrite", "if-changed", "--exclude",
                               "wp-content/cache", "--exclude", "*.sql", backup_, site()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "replace index.php\n"
            "new wp-content/uploads/a.jpg\n"
            "unchanged wp-content/uploads/b.jpg\n"
            "left-out package.json\n");
  EXPECT_FALSE(fsys::exists(fsys::path(site()) / "wp-content" / "uploads" / "a.jpg"));
}

TEST_F(RestoreCommand, ClashesAreEachNamedAndNothingIsWritten) {
  fsys::remove_all(fsys::path(site()) / "wp-content" / "cache");
  // A plain file now stands where the backup needs the folder of c.html.
  std::ofstream(fsys::path(site()) / "wp-content" / "cache") << "a file";
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args{"extract", "--overwrite", "always", backup_, site()};
    if (dryRun) {
      // Right after the command's name, ahead of the paths.
      args.insert(args.begin() + 1, "--dry-run");
    }
    const outcome r = runKivpak(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kivpak: wp-content/cache: a file where the backup has a folder\n");
    // a.jpg comes before the clash in the backup and "always" would write it, so its absence shows
    // that clashes are looked for before any writing.
    EXPECT_FALSE(fsys::exists(fsys::path(site()) / "wp-content" / "uploads" / "a.jpg"));
  }
}

TEST_F(RestoreCommand, WrongRulesAreUsageErrors) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--overwrite", "sometimes"},
       "kivpak: --overwrite takes never, if-changed, if-newer or always: sometimes"},
      {{"--compare", "content"}, "kivpak: --compare is only for --overwrite if-changed"},
      {{"--overwrite", "always", "--compare", "content"},
       "kivpak: --compare is only for --overwrite if-changed"},
      {{"--overwrite", "if-changed", "--compare", "bytes"},
       "kivpak: --compare takes quick or content: bytes"},
      {{"--dry-run", "--salvage"}, "kivpak: --dry-run cannot be combined with --salvage"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"extract"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(backup_);
    args.push_back(site());
    const outcome r = runKivpak(args);
    EXPECT_EQ(r.status, 2);
    // Only the first line is compared; more text may follow it.
    EXPECT_EQ(linesOf(r.err).front(), c.message);
  }
}

TEST_F(RestoreCommand, DiffExitsAsDiffDoes) {
  std::ofstream(fsys::path(site()) / "wp-content" / "uploads" / "shell.php") << "<?php";
  // Status 0 means no difference, 1 some and 2 that the comparison failed. The missing
  // package.json and database.sql are not reported, and shell.php is what --extra adds.
  outcome r = runKivpak({"diff", "--extra", backup_, site()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "differs index.php\n"
            "missing wp-content/uploads/a.jpg\n"
            "extra wp-content/uploads/shell.php\n");
  // Excluding the uploads hides a.jpg, which leaves the edited index.php as the one difference.
  r = runKivpak({"diff", "--json", "--exclude", "wp-content/uploads", backup_, site()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, R"([{"name":"index.php","difference":"differs"}])"
                   "\n");
  // Limited to the cache folder, where c.html is still as extracted, the comparison finds nothing.
  r = runKivpak({"diff", backup_, site(), "wp-content/cache"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = runKivpak({"diff", backup_, dir_.file("nowhere")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nowhere"), std::string::npos) << r.err;
}

// A restore that replaces files writes them all before it renames any: a
// damaged member then leaves the site exactly as it was, and says so.
TEST(RestoreInTwoPhases, ADamagedMemberChangesNothingAndSaysSo) {
  const fixture::tempDir dir;
  // index.php decodes and comes before the damaged wp-config.php, so a restore that replaced files
  // one by one would already have changed it.
  const std::string backup = backupBuilder()
                                 .file("", "package.json", R"({"compression":"zlib"})", kTime)
                                 .file("", "index.php", fixture::zlibCompress("<?php new"), kTime)
                                 .file("", "wp-config.php", "not zlib", kTime)
                                 .writeInto(dir);
  const fsys::path site = dir.file("site");
  fsys::create_directories(site);
  std::ofstream(site / "index.php") << "<?php old";
  const outcome r = runKivpak({"extract", "--overwrite", "always", backup, site.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("kivpak: nothing was changed: Error extracting wp-config.php: "))
      << r.err;
  std::ifstream in(site / "index.php");
  // The old text must still be there, and the damaged member must not exist under its final name.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<?php old");
  EXPECT_FALSE(fsys::exists(site / "wp-config.php"));
}

}  // namespace
}  // namespace kivpak::cli
