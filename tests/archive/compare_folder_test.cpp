/*
 * Checks how an extracted site is compared with the backup it came from. The fixture builds a
 * small backup, scans it and extracts it, so each case starts from a folder that should match; the
 * case then changes files on disk and compares again. diff() flattens a comparison into lines such
 * as "missing wp-content/uploads/c.jpg", so that a case can match the whole result at once, order
 * included. Every case runs with members stored as they are and again with zlib, because the quick
 * comparison finds less in a compressed backup.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "archive/extract.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "archive/selection.h"
#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

constexpr std::int64_t kTime = 1700000000;

// Goes through u8string() because string() on Windows converts to a code page and can lose
// characters. The copy is needed since C++20 returns char8_t text, which does not convert to
// std::string.
std::string utf8(const fsys::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

void setTime(const fsys::path& path, std::int64_t seconds) {
  // The epoch of file_clock differs between standard libraries, so Unix seconds must be converted,
  // not used as its count.
  fsys::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds(seconds)}));
}

// A site extracted fresh from a backup, then changed by each case.
class CompareFolder : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    backupBuilder backup;
    const std::string compression = GetParam();
    backup.file("", "package.json", R"({"compression": ")" + compression + R"("})", kTime);
    // package.json goes in uncompressed, since it names the compression; the members added here
    // are compressed to match it. All carry kTime, so a time difference can only come from what a
    // case does.
    const auto add = [&](const std::string& prefix, const std::string& name,
                         const std::string& data) {
      backup.file(prefix, name, fixture::compressAs(compression, data), kTime);
    };
    add("", "index.php", "<?php // index\n");
    add("", "database.sql", "CREATE TABLE t;\n");
    add("wp-content", "a.php", "<?php // a\n");
    add("wp-content", "b.php", "<?php // b\n");
    add("wp-content\\uploads", "c.jpg", std::string(5000, 'c'));
    add("wp-content\\uploads", "d.jpg", std::string(5000, 'd'));
    add("wp-content\\themes", "e.css", "body {}\n");
    path_ = backup.writeInto(dir_);
    Result<archiveInfo> scanned = analyzeArchive(path_);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
    ASSERT_FALSE(extractArchive({}, path_, utf8(site()), &info_, {}).error);
  }
  fsys::path site() const { return dir_.path() / "site"; }

  std::vector<std::string> diff(compareBy by, bool extras = false) {
    const Result<backupFile> backup = backupFile::open(path_);
    EXPECT_TRUE(backup.ok());
    compareRequest request;
    request.compare = by;
    request.extras = extras;
    // Two jobs, while the cases expect the lines in an exact order: the result must not depend on
    // which job finishes first.
    request.jobs = 2;
    const folderComparison found =
        compareWithFolder({}, backup.value(), utf8(site()), info_, request, {});
    EXPECT_FALSE(found.error) << found.error.message();
    std::vector<std::string> lines;
    for (const memberDifference& d : found.differences) {
      lines.push_back(std::string(differenceWord(d.what)) + " " + shownPath(d.name));
    }
    for (const std::string& extra : found.extras) {
      lines.push_back("extra " + extra);
    }
    // Troubles become lines too, so that one fails the case instead of passing unnoticed as "no
    // difference".
    for (const Error& trouble : found.troubles) {
      lines.push_back("trouble " + trouble.message());
    }
    return lines;
  }

  fixture::tempDir dir_;
  std::string path_;
  archiveInfo info_;
};

INSTANTIATE_TEST_SUITE_P(Compressions, CompareFolder, testing::Values("", "zlib"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           // An empty parameter would give an empty test name, which GoogleTest
                           // does not accept.
                           return std::string(*param.param ? param.param : "stored");
                         });

TEST_P(CompareFolder, AFreshExtractionHasNoDifference) {
  EXPECT_EQ(diff(compareBy::content, true), std::vector<std::string>{});
  EXPECT_EQ(diff(compareBy::quick, true), std::vector<std::string>{});
}

TEST_P(CompareFolder, EachChangeGivesItsLine) {
  const fsys::path w = site() / "wp-content";
  // Other bytes of the same size and time: only the bytes tell.
  std::ofstream(w / "a.php", std::ios::binary) << "<?php // A\n";
  // Writing stamped the file with the current time; unless it is put back, the quick comparison
  // could report the file by its time.
  setTime(w / "a.php", kTime);
  // Other size.
  std::ofstream(w / "b.php", std::ios::binary) << "<?php // b, edited\n";
  setTime(w / "b.php", kTime);
  fsys::remove(w / "uploads" / "c.jpg");
  fsys::remove(w / "uploads" / "d.jpg");
  // A folder under a member's name counts as the wrong type, not as missing.
  fsys::create_directory(w / "uploads" / "d.jpg");
  // Size and bytes stay as they were, so the minute of difference is all there is to report.
  setTime(site() / "index.php", kTime + 60);
  fsys::remove_all(w / "themes");
  // One change, two lines: e.css can no longer exist below "themes", which gives "type", and the
  // file "themes" is itself no member, which gives "extra".
  std::ofstream(w / "themes") << "a file where a folder was";
  fsys::create_directories(w / "uploads" / "2024" / "05");
  std::ofstream(w / "uploads" / "2024" / "05" / "shell.php") << "<?php system($_GET['c']);";

  const bool stored = *GetParam() == '\0';
  std::vector<std::string> expected = {
      "time index.php",
      "differs wp-content/a.php",
      "differs wp-content/b.php",
      "missing wp-content/uploads/c.jpg",
      "type wp-content/uploads/d.jpg",
      "type wp-content/themes/e.css",
      "extra wp-content/themes",
      "extra wp-content/uploads/2024/05/shell.php",
  };
  EXPECT_EQ(diff(compareBy::content, true), expected);
  // The quick check sees sizes only where the backup records them, and no
  // bytes at all.
  expected.erase(expected.begin() + 1);
  // Index 1 is now b.php. Stored, its 11 recorded bytes against 19 on disk give it away;
  // compressed, the quick check passes it over.
  if (!stored) {
    expected.erase(expected.begin() + 1);
  }
  // The last call does not ask for extras, so the two lines at the end go. Five lines remain for
  // stored members, four for zlib.
  expected.resize(expected.size() - 2);
  EXPECT_EQ(diff(compareBy::quick), expected);
}

TEST_P(CompareFolder, NamesInOtherCaseAreOneFileWhereCaseIsIgnored) {
  const fsys::path file = site() / "wp-content" / "themes" / "e.css";
  fsys::rename(file, site() / "wp-content" / "themes" / "E.CSS");
  // Asks the file system itself: the old name still exists after the rename only where case is
  // ignored.
  if (fsys::exists(file)) {
    EXPECT_EQ(diff(compareBy::content, true), std::vector<std::string>{});
  } else {
    EXPECT_EQ(diff(compareBy::content, true),
              (std::vector<std::string>{"missing wp-content/themes/e.css",
                                        "extra wp-content/themes/E.CSS"}));
  }
}

// Where case is ignored, names are one as the file system upcases them, not
// as Unicode folds them: the Kelvin sign (U+212A) folds to "k" but upcases to
// itself, so a file named with it is another file than "package.json".
TEST_P(CompareFolder, ANameOnlyUnicodeFoldsTogetherIsAnotherFile) {
  const std::string kelvin = "pac\u212Aage.json";
  std::ofstream(site() / fsys::path(std::u8string(kelvin.begin(), kelvin.end()))) << "{}";
  // Only the extra is expected: package.json is still there, so a "missing" line would mean the
  // two names had been confused.
  EXPECT_EQ(diff(compareBy::quick, true), std::vector<std::string>{"extra " + kelvin});
}

TEST_P(CompareFolder, TheRootFilesOfTheBackupAreNoExtras) {
  std::vector<std::string> patterns{"wp-content"};
  // Works on a copy, because selectMembers narrows what it is given to the patterns and puts the
  // rest in passedOver.
  archiveInfo selected = info_;
  std::vector<archiveEntry> passedOver;
  ASSERT_FALSE(selectMembers(selected, patterns, false, &passedOver));
  const Result<backupFile> backup = backupFile::open(path_);
  ASSERT_TRUE(backup.ok());
  compareRequest request;
  request.extras = true;
  request.alsoNamed = passedOver;
  request.inScope = [&](std::string_view shown) {
    return patternMatches("wp-content", shown, false);
  };
  // This file is no member either, but inScope rejects its name, so only the one below wp-content
  // may be listed.
  std::ofstream(site() / "planted.php") << "outside the patterns";
  std::ofstream(site() / "wp-content" / "planted.php") << "inside";
  const folderComparison found =
      compareWithFolder({}, backup.value(), utf8(site()), selected, request, {});
  EXPECT_TRUE(found.differences.empty());
  EXPECT_EQ(found.extras, std::vector<std::string>{"wp-content/planted.php"});
}

}  // namespace
}  // namespace kivpak
