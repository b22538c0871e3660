// The real program mounting real backups through FUSE: the view must be
// exactly what extraction writes, read-only, refused where extraction
// refuses, and never serve bytes of a backup changed in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "mount_fixture.h"

namespace kivpak {
namespace {

namespace stdfs = std::filesystem;
using fixture::backupBuilder;
using fixture::mountedAt;
using fixture::mountTest;
using fixture::packageJson;
using fixture::runCommand;
using fixture::serversOf;
using fixture::siteText;

// Why the first read of the file at path fails: its errno, 0 when it
// succeeds, -1 when the file does not open.
int readError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return -1;
  }
  char buffer[16];
  errno = 0;
  // errno is taken here, before close could set it to something else.
  const int failed = ::read(fd, buffer, sizeof buffer) < 0 ? errno : 0;
  ::close(fd);
  return failed;
}

// The same hash treeOf puts in its entries, so a test can spell out the entry it expects: "5 0 " +
// hashOf("sound") is a file of 5 bytes with time 0.
std::string hashOf(const std::string& bytes) {
  return std::to_string(std::hash<std::string>()(bytes));
}

// Everything below a folder: path, then "folder" or size, time and bytes.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    // Paths are relative to root, so that the trees of two different roots can be compared.
    const std::string path = stdfs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // A folder's time is left out of its entry, so comparing two trees says nothing about folder
      // times.
      tree[path] = "folder";
      continue;
    }
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Bytes by their hash: a failure then prints lines, not megabytes.
    tree[path] = std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + " " +
                 std::to_string(std::hash<std::string>()(bytes.str()));
  }
  return tree;
}

// Compares the mounted view with what the program itself extracts from the same backup. The
// members cover nested folders, a file of several megabytes whose size is no multiple of a page,
// an empty file, and style.css stored twice with different bytes and times: the view must settle
// the duplicate as extraction does.
TEST_F(mountTest, viewEqualsExtraction) {
  const std::string large = siteText(9 * 1024 * 1024 + 5, 1);
  for (const std::string kind : {"zlib", "bzip2"}) {
    SCOPED_TRACE(kind);
    const std::string path = backup(
        backupBuilder()
            .file("", "package.json", packageJson(kind), 1500000000)
            .file("wp-content\\uploads", "large.sql", fixture::compressAs(kind, large), 1700000000)
            .file("wp-content\\themes\\a", "style.css", fixture::compressAs(kind, "old"), 5)
            .file("", "index.php", fixture::compressAs(kind, "<?php"), 1600000000)
            .file("wp-content\\themes\\a", "style.css", fixture::compressAs(kind, "new"), 7)
            .file("empty", "nothing.txt", "", 1));
    const fixture::commandRun mounted = mountBackup(path);
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    ASSERT_TRUE(mountedAt(mountPoint_));
    // A folder for each kind, so that the second extraction does not meet the files of the first.
    const std::string extracted = dir_.file(std::string("extracted-") + kind);
    const fixture::commandRun extract = kivpak("extract -q '" + path + "' '" + extracted + "'");
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(treeOf(mountPoint_), treeOf(extracted));
    {
      // The block closes the stream before the unmount below, which an open file would make fail
      // as busy.
      std::ifstream big(mountPoint_ + "/wp-content/uploads/large.sql", std::ios::binary);
      std::ostringstream read;
      read << big.rdbuf();
      // Compared inside EXPECT_TRUE so that a failure does not print both texts of 9 MiB.
      EXPECT_TRUE(read.str() == large);
    }
    // The next kind mounts at the same mount point, so this one has to be gone first.
    ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
  }
}

// Folders show the time of the newest member below them, the view's root
// too, not 1970.
TEST_F(mountTest, aFolderShowsTheTimeOfItsNewestMember) {
  // The newest time has to come up from nested folders: wp-content holds b.txt (1600000000) and,
  // through a, x.css (1400000000), so it shows 1600000000, while the root shows the 1700000000 of
  // index.php.
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("none"), 1500000000)
                                      .file("wp-content\\a", "x.css", "x", 1400000000)
                                      .file("wp-content", "b.txt", "b", 1600000000)
                                      .file("", "index.php", "<?php", 1700000000));
  ASSERT_EQ(mountBackup(path).status, 0);
  const struct {
    const char* folder;
    time_t mtime;
  } cases[] = {{"", 1700000000}, {"/wp-content", 1600000000}, {"/wp-content/a", 1400000000}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((mountPoint_ + c.folder).c_str(), &st), 0) << c.folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.folder;
    EXPECT_EQ(st.st_mtime, c.mtime) << c.folder;
  }
}

TEST_F(mountTest, concurrentReadersAtRandomOffsets) {
  const std::string large = siteText(12 * 1024 * 1024, 2);
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("gzip"))
                                      .file("", "large.sql", fixture::gzipCompress(large)));
  ASSERT_EQ(mountBackup(path).status, 0);
  // The threads only count what goes wrong; the verdict is given once, after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before the test returns.
    readers.emplace_back([&, t] {
      const int fd = ::open((mountPoint_ + "/large.sql").c_str(), O_RDONLY);
      // Seeded by the thread's number, so each thread reads at the same offsets in every run.
      std::mt19937 random(t);
      std::string buffer(65536, '\0');
      for (int i = 0; i < 30 && fd >= 0; ++i) {
        const std::size_t at = random() % large.size();
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
        // A read near the end of the file is short: one starting 100 bytes before it can give at
        // most 100 of the 65536 asked for. So only the got bytes are compared, and a negative got
        // is caught first, before it is cast to an unsigned size.
        if (got < 0 || large.compare(at, static_cast<std::size_t>(got), buffer, 0,
                                     static_cast<std::size_t>(got)) != 0) {
          ++wrong;
        }
      }
      // A failed open skips the read loop and is counted here once.
      if (fd < 0) {
        ++wrong;
      } else {
        ::close(fd);
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(mountTest, writesAreRefusedAndUnmountEndsTheServer) {
  const std::string path = backup(
      backupBuilder().file("", "package.json", packageJson("none")).file("d", "a.txt", "text"));
  ASSERT_EQ(mountBackup(path).status, 0);
  // The mount command has already returned; what is counted is the process it left behind to serve
  // the view.
  ASSERT_EQ(serversOf(mountPoint_).size(), 1u);
  // Cleared so that the check below cannot pass on a value left by an earlier call.
  errno = 0;
  EXPECT_LT(::open((mountPoint_ + "/d/a.txt").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_LT(::open((mountPoint_ + "/d/new.txt").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_NE(::mkdir((mountPoint_ + "/e").c_str(), 0755), 0);
  {
    // A file held open keeps the view busy.
    const int fd = ::open((mountPoint_ + "/d/a.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const fixture::commandRun busy = kivpak("unmount '" + mountPoint_ + "'");
    // status is a wait status, not an exit code, so a code other than 0 has to be taken out with
    // WEXITSTATUS; a clean exit with code 0 is plain 0.
    EXPECT_EQ(WEXITSTATUS(busy.status), 1);
    EXPECT_NE(busy.output.find("busy"), std::string::npos) << busy.output;
    ::close(fd);
  }
  // The refused unmount must have left the mount usable: with the file closed, the same command
  // now succeeds.
  const fixture::commandRun unmounted = kivpak("unmount '" + mountPoint_ + "'");
  EXPECT_EQ(unmounted.status, 0) << unmounted.output;
  EXPECT_FALSE(mountedAt(mountPoint_));
  // The server may outlive the unmount command for a moment, so it is given up to 100 times 20 ms,
  // two seconds, to end.
  for (int i = 0; i < 100 && !serversOf(mountPoint_).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(serversOf(mountPoint_).empty());
}

TEST_F(mountTest, whatExtractionRefusesMountsNothing) {
  std::string damaged = fixture::zlibCompress(siteText(100000, 3));
  // An exclusive or with a value other than zero always changes the byte. Being in the middle, it
  // leaves the zlib header at the front and the checksum at the end as they were, so the damage
  // shows only once the data is decoded.
  damaged[damaged.size() / 2] ^= 0x55;
  struct refused {
    const char* name;
    backupBuilder backup;
  };
  // In the second case "a" is a file while a\b.txt needs "a" to be a folder; each member would be
  // fine without the other.
  const refused cases[] = {
      {"a member that does not decode",
       backupBuilder().file("", "package.json", packageJson("zlib")).file("", "bad.php", damaged)},
      {"a file where a folder must go", backupBuilder()
                                            .file("", "package.json", packageJson("none"))
                                            .file("", "a", "file")
                                            .file("a", "b.txt", "below")},
      {"an unsupported compression",
       backupBuilder().file("", "package.json", packageJson("lzma")).file("", "a.txt", "x")},
  };
  for (const refused& c : cases) {
    const std::string path = backup(c.backup);
    // Nothing is unmounted between the cases, because each of these mounts is expected to leave
    // nothing at the mount point.
    const fixture::commandRun mounted = mountBackup(path);
    EXPECT_EQ(WEXITSTATUS(mounted.status), 1) << c.name;
    EXPECT_NE(mounted.output.find("kivpak: "), std::string::npos) << c.name << mounted.output;
    EXPECT_FALSE(mountedAt(mountPoint_)) << c.name;
    // The clash of paths is held only to the exit code and the "kivpak: " prefix; the other cases
    // must match the whole output of test.
    if (std::string(c.name) != "a file where a folder must go") {
      // The very message extraction's check gives.
      const fixture::commandRun tested = kivpak("test '" + path + "'");
      EXPECT_EQ(mounted.output, tested.output) << c.name;
    }
  }
}

TEST_F(mountTest, aSalvageShowsWhatItRecoversAndNamesTheRest) {
  std::string damaged = fixture::zlibCompress(siteText(100000, 4));
  damaged[damaged.size() / 2] ^= 0x55;
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("zlib"))
                                      .file("", "good.txt", fixture::zlibCompress("sound"))
                                      .file("", "bad.txt", damaged));
  const fixture::commandRun mounted =
      kivpak("mount --salvage '" + path + "' '" + mountPoint_ + "'");
  ASSERT_EQ(mounted.status, 0) << mounted.output;
  // rfind with position 0 can match only at the start, so the lost member has to be named at the
  // very beginning of the output.
  EXPECT_EQ(mounted.output.rfind("kivpak: lost bad.txt: ", 0), 0u) << mounted.output;
  const std::map<std::string, std::string> tree = treeOf(mountPoint_);
  // Five bytes, and time 0 since the member was added without a time.
  EXPECT_EQ(tree.at("good.txt"), "5 0 " + hashOf("sound"));
  // The damaged file must be absent, not shown empty or cut short.
  EXPECT_FALSE(tree.contains("bad.txt"));
}

// A member whose size field is damaged is kept where its data decodes
// exactly, as a salvage keeps it, and the account is a salvage's.
TEST_F(mountTest, aSalvageKeepsAMemberOfADamagedSizeThatDecodesExactly) {
  fixture::rawMember guessed;
  guessed.name = "guessed.txt";
  guessed.data = fixture::zlibCompress("decodes exactly");
  // Not a number, so the member's length cannot simply be read from its header.
  guessed.sizeField = "9#";
  std::string damaged = fixture::zlibCompress(siteText(50000, 5));
  damaged[damaged.size() / 2] ^= 0x55;
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("zlib"))
                                      .add(guessed)
                                      .file("", "bad.txt", damaged)
                                      .file("", "after.txt", fixture::zlibCompress("after")));
  const fixture::commandRun mounted =
      kivpak("mount --salvage '" + path + "' '" + mountPoint_ + "'");
  ASSERT_EQ(mounted.status, 0) << mounted.output;
  const std::map<std::string, std::string> tree = treeOf(mountPoint_);
  // "decodes exactly" has 15 characters: the size shown is that of the decoded data, not anything
  // taken from the damaged field.
  EXPECT_EQ(tree.at("guessed.txt"), "15 0 " + hashOf("decodes exactly"));
  // after.txt follows both damaged members, so finding it shows that the members behind them are
  // still reached.
  EXPECT_EQ(tree.at("after.txt"), "5 0 " + hashOf("after"));
  EXPECT_FALSE(tree.contains("bad.txt"));
  // The same lines as a salvage's check, which then adds its summary.
  const fixture::commandRun tested =
      runCommand(KIVPAK_BINARY " test --salvage '" + path + "' 2>&1 >/dev/null");
  // The shell applies redirections from left to right: standard error goes to the captured output
  // first, then standard output is dropped. So tested.output holds the error lines only, while
  // mounted.output holds both streams; equality also means the mount printed nothing else.
  EXPECT_EQ(mounted.output, tested.output);
}

TEST_F(mountTest, aBackupChangedInPlaceGivesInputOutputErrors) {
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("zlib"))
                                      .file("", "a.txt", fixture::zlibCompress("first")));
  ASSERT_EQ(mountBackup(path).status, 0);
  {
    // Changed in place: same file, new bytes at its end, a later time.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // The bytes of a.txt itself stay as they were; the read must fail all the same, because the
    // backup as a whole is no longer the one mounted.
    out << "more";
  }
  // The first read of the file since the mount, so the kernel holds no earlier bytes of it to
  // answer with.
  EXPECT_EQ(readError(mountPoint_ + "/a.txt"), EIO);
}

// A file read ahead once the backup changed would give the kernel other
// bytes, which reads then take without asking: it is not given them.
TEST_F(mountTest, aFileReadAheadAfterAChangeInPlaceIsNotServed) {
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson(""))
                                      .file("", "a.txt", "first")
                                      .file("", "b.txt", "second"));
  ASSERT_EQ(mountBackup(path).status, 0);
  for (const auto& entry : stdfs::directory_iterator(mountPoint_)) {
    (void)entry;  // listed: the kernel now knows b.txt
  }
  {
    // Opened for both reading and writing, which keeps the file and its length; opening for
    // writing alone would truncate it.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    std::stringstream bytes;
    bytes << out.rdbuf();
    // The members are stored uncompressed, so the text of b.txt can be found in the backup as it
    // is.
    const std::size_t at = bytes.str().find("second");
    ASSERT_NE(at, std::string::npos);
    out.seekp(static_cast<std::streamoff>(at));
    // As long as "second", so no offset or size in the backup moves.
    out << "SECOND";
  }
  for (const char* name : {"a.txt", "b.txt"}) {
    // The order matters: reading a.txt may start a read ahead of b.txt, and b.txt is opened only
    // after the pause. Had the changed bytes been handed to the kernel in between, this read would
    // succeed with "SECOND" instead of failing.
    EXPECT_EQ(readError(mountPoint_ + "/" + name), EIO) << name;
    // What the first read asked to be read ahead has had its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// Rewritten in place, the same size, its times put back as touch -r, cp -p
// and rsync -t put them: only its change time tells. The new member decodes
// to a byte more from as many compressed bytes, under the same header, so
// an index of the old one would show a file a byte short.
TEST_F(mountTest, aBackupRewrittenInPlaceWithItsTimesPutBackIsNeitherServedNorIndexedAsBefore) {
  const auto backupOf = [](char c, std::size_t size) {
    return backupBuilder()
        .file("", "package.json", packageJson("zlib"))
        .file("", "a.txt", fixture::zlibCompress(std::string(size, c)), 1600000000);
  };
  const backupBuilder before = backupOf('a', 1000);
  const backupBuilder after = backupOf('b', 1001);
  // The test rests on this: were the two backups of different sizes, the size alone would give the
  // change away and the change time would not be put to the test.
  ASSERT_EQ(before.size(), after.size());
  const std::string path = backup(before);
  ASSERT_EQ(mountBackup(path).status, 0);
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  std::ofstream(path, std::ios::binary) << after.bytes();  // the same file, truncated
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {old.st_atim, old.st_mtim};
  // Putting these two times back itself sets the change time to now, and that one cannot be chosen
  // by the caller.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  // These three checks make sure that the rewrite kept the inode, the size and the modification
  // time down to its nanoseconds. If one failed, the errors expected below could have another
  // cause.
  ASSERT_EQ(now.st_ino, old.st_ino);
  ASSERT_EQ(now.st_size, old.st_size);
  ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);

  EXPECT_EQ(readError(mountPoint_ + "/a.txt"), EIO);
  ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);

  // The cache still has what the first mount wrote for this path. Used again, it would show 1000
  // bytes; the 1001 expected below can only come from indexing the new member.
  ASSERT_EQ(mountBackup(path).status, 0);
  EXPECT_EQ(treeOf(mountPoint_).at("a.txt"), "1001 1600000000 " + hashOf(std::string(1001, 'b')));
}

TEST_F(mountTest, aChangedBackupOrADamagedIndexIsIndexedAfresh) {
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("zlib"))
                                      .file("", "a.txt", fixture::zlibCompress("first")));
  ASSERT_EQ(mountBackup(path).status, 0);
  ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
  ASSERT_EQ(cacheFiles().size(), 1u);
  // Only the user may read or write the index file (0600) or enter its folder (0700).
  EXPECT_EQ(stdfs::status(cacheFiles()[0]).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(stdfs::status(cache_ + "/kivpak").permissions() & stdfs::perms::all,
            stdfs::perms::owner_all);

  // A damaged index file: rebuilt, and the view is right.
  {
    std::fstream index(cacheFiles()[0], std::ios::binary | std::ios::in | std::ios::out);
    // One byte is overwritten in place, so the file keeps its length, owner and mode, and only its
    // content can tell that it is damaged.
    index.seekp(50);
    index.put('\x7f');
  }
  ASSERT_EQ(mountBackup(path).status, 0);
  // The mount has to succeed and show the right file: a damaged index costs the time to build
  // another and is not an error to the user.
  EXPECT_EQ(treeOf(mountPoint_).at("a.txt"), "5 0 " + hashOf("first"));
  ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);

  // Another backup at the same path: its own index.
  backup(backupBuilder()
             .file("", "package.json", packageJson("zlib"))
             .file("", "a.txt", fixture::zlibCompress("second!")));
  ASSERT_EQ(mountBackup(path).status, 0);
  // "second!" has 7 bytes; an index kept from the earlier backup would describe the 5 of "first".
  EXPECT_EQ(treeOf(mountPoint_).at("a.txt"), "7 0 " + hashOf("second!"));
}

TEST_F(mountTest, noCacheFolderIsNoCache) {
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("zlib"))
                                      .file("", "a.txt", fixture::zlibCompress("text")));
  // A regular file of that name keeps the folder from being made even for root, whom missing
  // permissions would not stop.
  std::ofstream(cache_ + "/kivpak") << "a file where the cache folder would go";
  ASSERT_EQ(mountBackup(path).status, 0);
  // Without a place to keep an index, the mount must still succeed and show the member whole.
  EXPECT_EQ(treeOf(mountPoint_).at("a.txt"), "4 0 " + hashOf("text"));
}

}  // namespace
}  // namespace kivpak
