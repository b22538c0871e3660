// A restore into a site that is running: what the site does meanwhile, at
// the moments where it can matter, never costs it a file, never puts bytes
// that are not the backup's into one, and never leaves it half restored.
#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "archive/extract.h"
#include "archive/path.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "extraction/extract_internal.h"
#include "site_files.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

constexpr std::int64_t kTime = 1700000000;

using fixture::readFile;
using fixture::timeOf;
using fixture::writeFile;

// Every file below a folder, by its path there, with its bytes.
std::map<std::string, std::string> filesBelow(const fsys::path& top) {
  std::map<std::string, std::string> files;
  if (!fsys::exists(top)) {
    return files;
  }
  for (const auto& e : fsys::recursive_directory_iterator(top)) {
    if (!e.is_directory()) {
      files[e.path().lexically_relative(top).generic_string()] = readFile(e.path());
    }
  }
  return files;
}

// The site's moves, at the moments a restore gives it.
class liveSite final : public durability {
 public:
  std::function<void(std::string_view)> onDiverged;
  std::function<void()> onBeforeRenames;

  void diverged(std::string_view memberName) override {
    if (onDiverged) {
      onDiverged(memberName);
    }
  }
  void beforeRenames() override {
    if (onBeforeRenames) {
      auto once = std::move(onBeforeRenames);
      onBeforeRenames = nullptr;
      once();
    }
  }
};

struct mode {
  const char* name;
  bool grouped;
  unsigned jobs;
};
void PrintTo(const mode& m, std::ostream* out) {
  *out << m.name;
}

class LiveRestore : public testing::TestWithParam<mode> {
 protected:
  fsys::path out() const { return dir_.path() / "out"; }

  extractResult restore(const backupBuilder& backup, restoreRules rules) {
    const std::string path = backup.writeInto(dir_);
    const Result<backupFile> opened = backupFile::open(path);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    Result<archiveInfo> scanned = analyzeArchive(opened.value());
    EXPECT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
    extractOptions options;
    options.groupCommits = GetParam().grouped;
    options.jobs = GetParam().jobs;
    options.overwrite = rules;
    const std::u8string text = out().u8string();
    return extractArchive({}, opened.value(), std::string(text.begin(), text.end()), &info_, {},
                          steadyNanoseconds, options, site_);
  }

  fixture::tempDir dir_;
  archiveInfo info_;
  liveSite site_;
};

INSTANTIATE_TEST_SUITE_P(Modes, LiveRestore,
                         testing::Values(mode{"flushEach", false, 1}, mode{"grouped", true, 1},
                                         mode{"grouped4Jobs", true, 4}),
                         [](const testing::TestParamInfo<mode>& param) {
                           return std::string(param.param.name);
                         });

// Regression: the part found equal was copied from the live file, so a write
// into it while the member was compared ended up in the restored file.
TEST_P(LiveRestore, AFileThatDiffersNearItsEndGetsOnlyTheBackupsBytes) {
  // Appended, not added: GCC 12 warns falsely about operator+ on a
  // temporary string at -O1.
  const std::string member = std::string(300000, 'a').append("the member's end");
  const std::string old = std::string(300000, 'a').append("the old file's end");
  const backupBuilder backup = backupBuilder()
                                   .file("", "package.json", R"({"compression":"zlib"})")
                                   .file("", "site.db", fixture::zlibCompress(member), kTime);
  writeFile(out() / "site.db", old, kTime - 100);
  site_.onDiverged = [&](std::string_view) {
    std::fstream live(out() / "site.db", std::ios::in | std::ios::out | std::ios::binary);
    live.seekp(1000);
    live << "WRITTEN BY THE SITE";
  };
  const extractResult done = restore(backup, {overwriteWhen::ifChanged, compareBy::content});
  ASSERT_FALSE(done.error) << done.error.message();
  const std::string restored = readFile(out() / "site.db");
  EXPECT_TRUE(restored == member) << "the restored file holds other bytes, "
                                  << (restored.find("SITE") != std::string::npos
                                          ? "the site's"
                                          : "not the site's");
  EXPECT_EQ(done.counts.replaced, 1);
}

// What appeared at a name, or what became of the file there, after the plan
// and before the rename, is judged again by the rules.
TEST_P(LiveRestore, WhatTheSiteDidBeforeTheRenameIsJudgedAgain) {
  struct raceCase {
    const char* name;
    restoreRules rules;
    const char* before;  // at f.txt when the plan looks; null: nothing
    const char* then;    // at f.txt just before the renames
    std::int64_t thenTime;
    bool kept;  // the site's file stays
  };
  const raceCase cases[] = {
      {"appearsUnderNever", {overwriteWhen::never}, nullptr, "upload", kTime, true},
      {"appearsNewerUnderIfNewer", {overwriteWhen::ifNewer}, nullptr, "upload", kTime + 100, true},
      {"appearsOlderUnderIfNewer", {overwriteWhen::ifNewer}, nullptr, "upload", kTime - 100, false},
      {"appearsUnderAlways", {overwriteWhen::always}, nullptr, "upload", kTime + 100, false},
      {"editedNewerUnderIfNewer", {overwriteWhen::ifNewer}, "old", "edited", kTime + 100, true},
      {"editedAfterTheComparison",
       {overwriteWhen::ifChanged, compareBy::content},
       "old",
       "edited",
       kTime,
       false},
  };
  for (const raceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(out());
    fsys::create_directories(out());
    if (c.before != nullptr) {
      writeFile(out() / "f.txt", c.before, kTime - 200);
    }
    site_.onBeforeRenames = [&] { writeFile(out() / "f.txt", c.then, c.thenTime); };
    const extractResult done =
        restore(backupBuilder().file("", "f.txt", "the backup's", kTime), c.rules);
    ASSERT_FALSE(done.error) << done.error.message();
    EXPECT_EQ(readFile(out() / "f.txt"), c.kept ? c.then : "the backup's");
    EXPECT_EQ(done.counts.kept, c.kept ? 1 : 0);
    EXPECT_EQ(done.filesWritten, c.kept ? 0 : 1);
    EXPECT_EQ(done.keptAsFound,
              c.kept ? std::vector<std::string>{"f.txt"} : std::vector<std::string>{});
    EXPECT_EQ(filesBelow(out()).size(), 1u) << "a temporary file stayed";
  }
}

// Regression: members followed the handle of a folder moved out of the
// destination, and landed outside it.
TEST_P(LiveRestore, NothingLandsInAFolderMovedOutOfTheDestination) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "only new files");
    fsys::remove_all(out());
    fsys::remove_all(dir_.path() / "moved");
    fsys::create_directories(out() / "sub");
    if (replacing) {
      writeFile(out() / "sub" / "a.txt", "old", kTime - 100);
    }
    const std::map<std::string, std::string> before = filesBelow(out() / "sub");
    site_.onBeforeRenames = [&] {
      fsys::rename(out() / "sub", dir_.path() / "moved");
      fsys::create_directories(out() / "sub");
    };
    const extractResult done =
        restore(backupBuilder().file("sub", "a.txt", "A", kTime).file("sub", "b.txt", "B", kTime),
                {overwriteWhen::always});
    ASSERT_TRUE(done.error);
    EXPECT_NE(done.error.message().find("was moved or replaced during the extraction"),
              std::string::npos)
        << done.error.message();
    std::map<std::string, std::string> moved = filesBelow(dir_.path() / "moved");
    if (nativeStyle == pathStyle::windows) {
      // Wine opens a name relative to a folder handle by the folder's old
      // path, so the temporary files cannot be removed through the handle
      // here; Windows opens it relative to the folder itself.
      std::erase_if(moved, [](const auto& file) { return file.first.ends_with(".kivpak-tmp"); });
    }
    EXPECT_EQ(moved, before);
    EXPECT_EQ(filesBelow(out()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(done.filesWritten, 0);
  }
}

// Regression: members still being written when their folder was found moved
// away left their temporary files there, out of reach of a removal from the
// destination.
TEST(LiveRestoreAhead, NoTemporaryFileStaysInAFolderMovedAway) {
  fixture::tempDir dir;
  backupBuilder backup;
  for (int i = 0; i < 200; ++i) {
    backup.file("sub", "f" + std::to_string(i) + ".txt", "data", kTime);
  }
  const std::string path = backup.writeInto(dir);
  const Result<backupFile> opened = backupFile::open(path);
  ASSERT_TRUE(opened.ok());
  const Result<archiveInfo> info = analyzeArchive(opened.value());
  ASSERT_TRUE(info.ok());
  fsys::create_directories(dir.path() / "out" / "sub");
  liveSite site;
  site.onBeforeRenames = [&] { fsys::rename(dir.path() / "out" / "sub", dir.path() / "moved"); };
  extractOptions options;
  options.jobs = 4;  // one flush per file: members are written ahead of the first rename
  options.overwrite = restoreRules{overwriteWhen::never};
  const std::u8string out = (dir.path() / "out").u8string();
  const extractResult done = extractArchive({}, opened.value(), std::string(out.begin(), out.end()),
                                            &info.value(), {}, steadyNanoseconds, options, site);
  ASSERT_TRUE(done.error);
  std::map<std::string, std::string> moved = filesBelow(dir.path() / "moved");
  if (nativeStyle == pathStyle::windows) {
    // Wine opens a name relative to a folder handle by the folder's old path.
    std::erase_if(moved, [](const auto& file) { return file.first.ends_with(".kivpak-tmp"); });
  }
  EXPECT_EQ(moved, (std::map<std::string, std::string>{}));
}

// Regression: a temporary file could be read by anyone while it waited for
// its group, and a replaced file kept set-id bits with the backup's bytes.
TEST_P(LiveRestore, TemporaryFilesAreNobodysToReadAndSetIdBitsGo) {
  if (nativeStyle != pathStyle::posix) {
    GTEST_SKIP() << "permission bits are POSIX's";
  }
  using fsys::perms;
  fsys::create_directories(out());
  writeFile(out() / "tool", "old", kTime - 100);
  fsys::permissions(out() / "tool", perms::set_uid | perms::set_gid | perms::sticky_bit |
                                        perms::owner_all | perms::group_read | perms::group_exec);
  std::vector<perms> waiting;
  site_.onBeforeRenames = [&] {
    for (const auto& e : fsys::directory_iterator(out())) {
      if (e.path().extension() == ".kivpak-tmp") {
        waiting.push_back(e.status().permissions());
      }
    }
  };
  const extractResult done =
      restore(backupBuilder().file("", "tool", "new", kTime).file("", "new.txt", "new", kTime),
              {overwriteWhen::always});
  ASSERT_FALSE(done.error) << done.error.message();
  ASSERT_FALSE(waiting.empty());
  for (const perms p : waiting) {
    EXPECT_EQ(p, perms::owner_write) << "a file waiting for its rename had other bits";
  }
  EXPECT_EQ(fsys::status(out() / "tool").permissions(),
            perms::sticky_bit | perms::owner_all | perms::group_read | perms::group_exec);
}

// Regression: a damaged member after others replaced their files first, and
// the site was left half old, half new.
TEST_P(LiveRestore, AFailureBeforeTheRenamesChangesNothing) {
  const auto zlib = [](const std::string& text) { return fixture::zlibCompress(text); };
  const backupBuilder backup = backupBuilder()
                                   .file("", "package.json", R"({"compression":"zlib"})")
                                   .file("", "a.txt", zlib("new a"), kTime)
                                   .file("", "same.txt", zlib("same"), kTime)
                                   .file("new", "n.txt", zlib("new n"), kTime)
                                   .file("", "b.txt", "not zlib at all", kTime)
                                   .file("", "c.txt", zlib("new c"), kTime);
  for (const restoreRules rules : {restoreRules{overwriteWhen::always},
                                   restoreRules{overwriteWhen::ifChanged, compareBy::content}}) {
    fsys::remove_all(out());
    writeFile(out() / "a.txt", "old a", kTime - 100);
    writeFile(out() / "same.txt", "same", kTime - 100);
    writeFile(out() / "b.txt", "old b", kTime - 100);
    writeFile(out() / "c.txt", "old c", kTime - 100);
    const std::map<std::string, std::string> before = filesBelow(out());
    const extractResult done = restore(backup, rules);
    ASSERT_TRUE(done.error);
    EXPECT_NE(done.error.message().find("b.txt"), std::string::npos) << done.error.message();
    EXPECT_TRUE(done.nothingChanged);
    EXPECT_EQ(filesBelow(out()), before);
    EXPECT_FALSE(fsys::exists(out() / "new")) << "a folder the run made stayed";
    EXPECT_EQ(timeOf(out() / "same.txt"), kTime - 100);
    EXPECT_EQ(done.filesWritten, 0);
  }
}

TEST_P(LiveRestore, WhatStandsAtATemporaryNameIsAClashOfThePlan) {
  fsys::create_directories(out() / "f.txt.kivpak-tmp");
  const extractResult done =
      restore(backupBuilder().file("", "f.txt", "new", kTime), {overwriteWhen::always});
  ASSERT_TRUE(done.error);
  ASSERT_EQ(done.clashes.size(), 1u);
  EXPECT_EQ(done.clashes[0].message,
            "f.txt.kivpak-tmp: a folder where the restore writes its temporary file");
  EXPECT_FALSE(fsys::exists(out() / "f.txt"));
}

// Every new copy waits beside its old file until the last is written: where
// the backup records the sizes, a disk without room for them is found first.
TEST_P(LiveRestore, ARestoreWithoutRoomIsRefusedBeforeWriting) {
#ifdef __linux__
  if (geteuid() != 0) {
    GTEST_SKIP() << "a small file system of its own needs root";
  }
  fsys::create_directories(out());
  if (mount("tmpfs", out().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  }
  writeFile(out() / "big.bin", "old", kTime - 100);
  const extractResult done =
      restore(backupBuilder().file("", "big.bin", std::string(3000000, 'b'), kTime),
              {overwriteWhen::always});
  const std::map<std::string, std::string> after = filesBelow(out());
  umount(out().c_str());
  ASSERT_TRUE(done.error);
  EXPECT_EQ(done.error.message(), "the restore needs 3 MB free, 1 MB are free");
  EXPECT_TRUE(done.nothingChanged);
  EXPECT_EQ(after, (std::map<std::string, std::string>{{"big.bin", "old"}}));
#else
  GTEST_SKIP() << "a small file system of its own is made on Linux";
#endif
}

}  // namespace
}  // namespace kivpak
