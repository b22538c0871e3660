/*
 * Restores small backups over links, FIFOs and files with set permissions, which need POSIX calls
 * to create and inspect. The fixture keeps two sibling folders: "out" receives the restore, and
 * "outside" holds a file that no link may lead the restore to. Each test prepares "out", runs a
 * real scan and extraction through restore(), then looks at both the result and the disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/extract.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

constexpr std::int64_t kTime = 1700000000;
const std::string kBytes = "the backup's bytes\n";

std::string readFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Uses lstat, so a link is described itself and not its target. A failure is recorded without
// ending the test, since a fatal assertion cannot be used in a function that returns a value, and
// the zeroed struct is returned.
struct stat statOf(const fsys::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class RestorePosix : public testing::Test {
 protected:
  fsys::path out() const { return dir_.path() / "out"; }
  fsys::path outside() const { return dir_.path() / "outside"; }

  void SetUp() override {
    fsys::create_directories(out());
    fsys::create_directories(outside());
    std::ofstream(outside() / "target.txt") << "outside";
  }
  // Writes the backup, scans it and extracts it with grouped commits and two jobs. An empty
  // destination stands for out(). The default stop token can never be stopped, so an error comes
  // from the restore itself.
  extractResult restore(const backupBuilder& backup, restoreRules rules,
                        const std::string& destination = {}) {
    const std::string path = backup.writeInto(dir_);
    Result<archiveInfo> scanned = analyzeArchive(path);
    EXPECT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
    extractOptions options;
    options.groupCommits = true;
    options.jobs = 2;
    options.overwrite = rules;
    return extractArchive({}, path, destination.empty() ? out().string() : destination, &info_, {},
                          steadyNanoseconds, options);
  }

  fixture::tempDir dir_;
  archiveInfo info_;
};

// Runs each of the three obstacles under each of the four policies. Opening a FIFO for reading
// would block until a writer came, so a restore that opened it to compare contents could hang
// here.
TEST_F(RestorePosix, ALinkOrFifoAtTheNameIsReplacedNeverFollowedOrOpened) {
  backupBuilder backup;
  backup.file("", "f.txt", kBytes, kTime);
  const std::function<void(const fsys::path&)> makers[] = {
      [&](const fsys::path& p) { fsys::create_symlink(outside() / "target.txt", p); },
      [&](const fsys::path& p) { fsys::create_directory_symlink(outside(), p); },
      [](const fsys::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
  };
  for (const auto& make : makers) {
    for (const overwriteWhen when : {overwriteWhen::never, overwriteWhen::ifChanged,
                                     overwriteWhen::ifNewer, overwriteWhen::always}) {
      // Clears the previous round's result. remove_all deletes a link itself and leaves its target
      // alone.
      fsys::remove_all(out() / "f.txt");
      make(out() / "f.txt");
      // st_mode holds the file type as well as the permissions, so comparing it later also proves
      // that a link is still a link.
      const mode_t before = statOf(out() / "f.txt").st_mode;
      const extractResult done = restore(backup, {when, compareBy::content});
      ASSERT_FALSE(done.error) << done.error.message();
      if (when == overwriteWhen::never) {
        EXPECT_EQ(statOf(out() / "f.txt").st_mode, before);
        EXPECT_EQ(done.counts.kept, 1);
      } else {
        EXPECT_TRUE(S_ISREG(statOf(out() / "f.txt").st_mode));
        EXPECT_EQ(readFile(out() / "f.txt"), kBytes);
        EXPECT_EQ(done.counts.replaced, 1);
      }
      EXPECT_EQ(readFile(outside() / "target.txt"), "outside");
      // Had the link to the folder been followed, the member could have landed inside "outside"
      // under its own name.
      EXPECT_FALSE(fsys::exists(outside() / "f.txt"));
    }
  }
}

TEST_F(RestorePosix, ALinkWhereAFolderGoesIsAClashAndLeadsNowhere) {
  fsys::create_directory_symlink(outside(), out() / "uploads");
  backupBuilder backup;
  // Both members pass through the link, yet only one clash is expected, as it is named by the
  // folder and not by the member.
  backup.file("uploads", "a.jpg", "jpeg", kTime).file("uploads\\2024", "b.jpg", "jpeg", kTime);
  const extractResult done = restore(backup, {overwriteWhen::always, compareBy::quick});
  ASSERT_EQ(done.clashes.size(), 1u);
  EXPECT_EQ(done.clashes[0].message, "uploads: a link where the backup has a folder");
  EXPECT_EQ(done.filesWritten, 0);
  // The single entry is target.txt from SetUp, so nothing was added through the link.
  EXPECT_EQ(std::distance(fsys::directory_iterator(outside()), fsys::directory_iterator()), 1);
}

// Links are refused below the destination, not as the destination: it is the user's choice, and it
// must still be a link afterwards.
TEST_F(RestorePosix, TheDestinationItselfMayBeALinkToAFolder) {
  fsys::create_directory_symlink(out(), dir_.path() / "www");
  backupBuilder backup;
  backup.file("wp-content", "a.php", kBytes, kTime);
  const extractResult done =
      restore(backup, {overwriteWhen::never, compareBy::quick}, (dir_.path() / "www").string());
  ASSERT_FALSE(done.error) << done.error.message();
  EXPECT_EQ(readFile(out() / "wp-content" / "a.php"), kBytes);
  EXPECT_TRUE(fsys::is_symlink(dir_.path() / "www"));
}

TEST_F(RestorePosix, AReplacedFileKeepsItsPermissionsAndOwner) {
  // The umask applies to the whole process. With 022 a newly made file would commonly get 0644, so
  // the 0640 expected below must come from the replaced file.
  const mode_t umaskBefore = ::umask(022);
  std::ofstream(out() / "wp-config.php") << "old";
  ASSERT_EQ(::chmod((out() / "wp-config.php").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  // Only root may give files away. The numbers differ between the file and the folder, so an owner
  // taken from the wrong place shows.
  if (root) {
    ASSERT_EQ(::chown((out() / "wp-config.php").c_str(), 1234, 1235), 0);
    fsys::create_directories(out() / "site");
    ASSERT_EQ(::chown((out() / "site").c_str(), 2345, 2346), 0);
  }
  backupBuilder backup;
  backup.file("", "wp-config.php", kBytes, kTime).file("site\\new", "n.php", kBytes, kTime);
  const extractResult done = restore(backup, {overwriteWhen::always, compareBy::quick});
  ::umask(umaskBefore);
  ASSERT_FALSE(done.error) << done.error.message();
  const struct stat config = statOf(out() / "wp-config.php");
  EXPECT_EQ(readFile(out() / "wp-config.php"), kBytes);
  EXPECT_EQ(config.st_mode & 07777, 0640u);
  if (!root) {
    // The skip returns from the test, so it has to follow the checks of content and permissions,
    // which hold for every user.
    GTEST_SKIP() << "owners are given only by root";
  }
  EXPECT_EQ(config.st_uid, 1234u);
  EXPECT_EQ(config.st_gid, 1235u);
  // New things take the owner of the folder they land in.
  for (const fsys::path& made : {out() / "site" / "new", out() / "site" / "new" / "n.php"}) {
    EXPECT_EQ(statOf(made).st_uid, 2345u) << made;
    EXPECT_EQ(statOf(made).st_gid, 2346u) << made;
  }
}

}  // namespace
}  // namespace kivpak
