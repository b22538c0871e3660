/*
 * Builds a small zlib backup in a temporary folder, runs the extract command on it with different
 * path patterns, and checks the exit status, the error text and which files appear on disk. The
 * fixture writes a fresh backup for each test, so tests share no state and several can use the
 * destination name "out". The first test covers what patterns select; the others cover a pattern
 * without a match, a selected member that cannot be decoded, and a path that leaves the
 * destination.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "backup_builder.h"
#include "compress.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
namespace fsys = std::filesystem;

// The files below root, "/" between folders, sorted.
std::vector<std::string> filesBelow(const fsys::path& root) {
  // Directory order is unspecified, so the result is sorted, and expected lists must be in byte
  // order too. A missing root throws instead of giving an empty list.
  std::vector<std::string> found;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      found.push_back(e.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

class ExtractSelection : public testing::Test {
 protected:
  ExtractSelection() {
    backupBuilder b;
    b.file("", "package.json", R"({"compression":"zlib"})");
    for (const auto& [prefix, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", "index.php"},
             {"", "wp-config.php"},
             {"wp-content\\themes\\a", "style.css"},
             {"wp-content\\themes\\b", "Style.CSS"},
             {"wp-content\\plugins", "p.php"},
             {"wp-admin\\css", "x.css"},
             {"", "[x].txt"}}) {
      // Each of these members holds its own name, compressed; package.json goes in as plain text.
      b.file(prefix, name, fixture::zlibCompress(name));
    }
    // Never selected below, so never decoded: its damage goes unnoticed.
    b.file("", "broken.bin", "not a zlib stream");
    backup_ = b.writeInto(dir_);
  }

  fixture::tempDir dir_;
  std::string backup_;
};

TEST_F(ExtractSelection, WritesOnlyTheSelectedMembers) {
  struct selection {
    std::vector<std::string> args;  // between the destination and the end
    std::vector<std::string> files;
  };
  // A single star stays within one folder: *.php leaves out wp-content/plugins/p.php. A pattern
  // matching a folder takes what is below it, as wp-?dmin does with css/x.css. Overlapping
  // patterns, index.php and index.*, give the file once. [[] is a class holding just the bracket.
  const selection cases[] = {
      {{"wp-content/themes"}, {"wp-content/themes/a/style.css", "wp-content/themes/b/Style.CSS"}},
      {{"wp-content\\themes\\a\\"}, {"wp-content/themes/a/style.css"}},
      {{"*.php"}, {"index.php", "wp-config.php"}},
      {{"**/*.css"}, {"wp-admin/css/x.css", "wp-content/themes/a/style.css"}},
      {{"**/*.css", "--ignore-case"},
       {"wp-admin/css/x.css", "wp-content/themes/a/style.css", "wp-content/themes/b/Style.CSS"}},
      {{"WP-CONTENT/THEMES/B", "--ignore-case"}, {"wp-content/themes/b/Style.CSS"}},
      {{"wp-?dmin", "index.php", "index.*"}, {"index.php", "wp-admin/css/x.css"}},
      {{"wp-content/*/p.php"}, {"wp-content/plugins/p.php"}},
      {{"[[]x].txt"}, {"[x].txt"}},
      {{"--", "package.json"}, {"package.json"}},
  };
  int round = 0;
  for (const selection& c : cases) {
    // A new folder per case keeps an earlier case's files out of the comparison.
    const std::string destination = dir_.file("out" + std::to_string(round++));
    std::vector<std::string> args{"extract", "--jobs", "2", backup_, destination};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome r = runKivpak(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(filesBelow(destination), c.files) << testing::PrintToString(c.args);
  }
}

TEST_F(ExtractSelection, APatternThatMatchesNothingStopsBeforeAnythingIsWritten) {
  const std::string destination = dir_.file("out");
  const outcome r = runKivpak({"extract", backup_, destination, "*.php", "THEMES", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two patterns match nothing; the error names the first one given.
  EXPECT_EQ(linesOf(r.err).back(), "kivpak: no member matches: THEMES");
  EXPECT_FALSE(fsys::exists(destination));
}

TEST_F(ExtractSelection, ASelectedDamagedMemberFailsAsInAFullExtraction) {
  const outcome r = runKivpak({"extract", backup_, dir_.file("out"), "broken.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(linesOf(r.err).back().starts_with("kivpak: Error extracting broken.bin: ")) << r.err;
}

TEST_F(ExtractSelection, ABackupWithARefusedPathIsRefusedWhateverIsSelected) {
  // The refused path belongs to the unselected member, so the check has to cover the whole backup
  // before the destination is created.
  const std::string backup = backupBuilder()
                                 .file("", "a.txt", "a")
                                 .file("..", "evil.txt", "e")
                                 .writeInto(dir_, "bad.kivpak");
  const std::string destination = dir_.file("out");
  const outcome r = runKivpak({"extract", backup, destination, "a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(linesOf(r.err).back(), "kivpak: unsafe archive path: ../evil.txt");
  EXPECT_FALSE(fsys::exists(destination));
}

}  // namespace
}  // namespace kivpak::cli
