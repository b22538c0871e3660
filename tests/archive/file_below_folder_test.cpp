// What a restore into a folder that already holds files does at one name
// below a folder handle: look at it, read it, list, remove and time it,
// never through a link there and never waiting on a FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fs/file.h"
#include "temp_dir.h"

namespace kivpak::fs {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// A whole number of Unix seconds, so that any fraction added by setTime has to be dropped to get
// back to it.
constexpr std::int64_t kTime = 1500000000;

// Adds the offset in milliseconds to kTime and converts from the system clock, because
// last_write_time takes a time of the file clock.
void setTime(const fsys::path& path, std::chrono::milliseconds after) {
  fsys::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(kTime)) + after));
}

// A folder holding one of each kind, opened by handle. Links are left out
// where the system cannot make them (linksMade tells).
class FileBelowFolder : public testing::Test {
 protected:
  // The time is set once the stream has been closed, as a later write would replace it. A fatal
  // failure in here keeps the test body from running, so the tests can use where_ without checking
  // it.
  void SetUp() override {
    std::ofstream(dir_.path() / "file", std::ios::binary) << "abc";
    setTime(dir_.path() / "file", 700ms);  // a fraction that must round down
    fsys::create_directory(dir_.path() / "folder");
    std::error_code ec;
    // The target is relative and is resolved from the link's own folder. The second link is tried
    // only if the first worked, so ec keeps the first failure.
    fsys::create_symlink("file", dir_.path() / "linkToFile", ec);
    if (!ec) {
      fsys::create_directory_symlink("folder", dir_.path() / "linkToFolder", ec);
    }
    linksMade_ = !ec;
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0644), 0);
#endif
    Result<folder> opened = folder::open(dir_.file(""));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    where_.emplace(std::move(opened).value());
  }

  std::string path(const std::string& name) const {
    // The calls under test work on the handle and the bare name; this full path is what their
    // error messages are expected to show.
    return dir_.file(name);
  }

  fixture::tempDir dir_;
  // An optional, since the folder can be opened only after SetUp has filled it. Declared after
  // dir_, it is destroyed first, before the folder it refers to.
  std::optional<folder> where_;
  bool linksMade_ = false;
};

struct statusCase {
  const char* name;
  fileKind kind;
  bool link;  // made only where links can be
};

TEST_F(FileBelowFolder, StatusIsTheNamesOwnEntry) {
  const statusCase cases[] = {
      {"missing", fileKind::none, false},     {"file", fileKind::file, false},
      {"folder", fileKind::folder, false},    {"linkToFile", fileKind::link, true},
      {"linkToFolder", fileKind::link, true},
#ifndef _WIN32
      {"fifo", fileKind::other, false},
#endif
  };
  for (const statusCase& c : cases) {
    if (c.link && !linksMade_) {
      continue;
    }
    SCOPED_TRACE(c.name);
    // A missing name is a successful result of kind none, not an error, so a caller must look at
    // the kind before using the other fields.
    const Result<entryStatus> s = statusIn(*where_, c.name, path(c.name));
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s.value().kind, c.kind);
  }
  const Result<entryStatus> file = statusIn(*where_, "file", path("file"));
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file.value().size, 3);
  // The file was given kTime plus 700 ms; rounding to the nearest second would give 1500000001.
  EXPECT_EQ(file.value().mtime, kTime);
#ifdef _WIN32
  EXPECT_EQ(file.value().owner, -1);
  EXPECT_FALSE(file.value().readOnly);
  fsys::permissions(dir_.path() / "file", fsys::perms::owner_write, fsys::perm_options::remove);
  const Result<entryStatus> readOnly = statusIn(*where_, "file", path("file"));
  // Write permission is given back before the assertion, which could leave the test early and
  // leave a read-only file behind for the cleanup.
  fsys::permissions(dir_.path() / "file", fsys::perms::owner_write, fsys::perm_options::add);
  ASSERT_TRUE(readOnly.ok()) << readOnly.error().message();
  EXPECT_TRUE(readOnly.value().readOnly);
  EXPECT_NE(readOnly.value().attributes & FILE_ATTRIBUTE_READONLY, 0u);
#else
  // 02640 is 0640 plus the set-group-ID bit, so the test also fails if the mode is cut down to the
  // nine permission bits.
  ASSERT_EQ(::chmod(path("file").c_str(), 02640), 0);
  const Result<entryStatus> changed = statusIn(*where_, "file", path("file"));
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed.value().mode, 02640u);
  EXPECT_EQ(changed.value().owner, static_cast<std::int64_t>(::geteuid()));
  EXPECT_EQ(changed.value().group, static_cast<std::int64_t>(::getegid()));
  EXPECT_FALSE(changed.value().readOnly);
#endif
}

struct openCase {
  const char* name;
  std::string_view message;  // empty: opens
  bool link;
};

TEST_F(FileBelowFolder, OpenInReadsOnlyARegularFileAndNeverWaits) {
  const openCase cases[] = {
      {"file", "", false},
      {"folder", kIsAFolder, false},
      {"linkToFile", kNotARegularFile, true},
      {"linkToFolder", kNotARegularFile, true},
#ifndef _WIN32
      {"fifo", kNotARegularFile, false},  // no writer ever comes
#endif
  };
  for (const openCase& c : cases) {
    if (c.link && !linksMade_) {
      continue;
    }
    SCOPED_TRACE(c.name);
    const Result<readOnlyFile> opened = readOnlyFile::openIn(*where_, c.name, path(c.name));
    if (c.message.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error().message();
      // Four bytes are asked for at offset 1 of the three-byte "abc". Only "bc" is there, so a
      // read that meets the end returns 2 and no error.
      std::string read(4, '\0');
      const Result<std::size_t> got = opened.value().readAt(1, read);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(read.substr(0, got.value()), "bc");
    } else {
      ASSERT_FALSE(opened.ok());
      std::string expected(c.message);
      // The message constants hold a "%s" where the path belongs. It must be present, because
      // replace() throws when find() gives npos.
      expected.replace(expected.find("%s"), 2, path(c.name));
      EXPECT_EQ(opened.error().message(), expected);
    }
  }
  const Result<readOnlyFile> missing = readOnlyFile::openIn(*where_, "missing", path("missing"));
  ASSERT_FALSE(missing.ok());
  // Only the beginning is compared; what follows the path is the system's own text and differs
  // between platforms.
  EXPECT_TRUE(missing.error().message().starts_with("open " + path("missing") + ": "));
}

TEST_F(FileBelowFolder, OpenInServesReadersOnSeveralThreads) {
  std::string contents(1 << 20, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The first term repeats every 256 bytes, which alone would make all 4096-byte blocks alike.
    // The second adds the block number, so the 256 blocks start with 256 different bytes: block 3
    // starts at 12288, where 86016 + 3 leaves 3 in the low byte. A read served from the wrong
    // place therefore shows.
    contents[i] = static_cast<char>(i * 7 + i / 4096);
  }
  std::ofstream(dir_.path() / "big", std::ios::binary) << contents;
  const Result<readOnlyFile> file = readOnlyFile::openIn(*where_, "big", path("big"));
  ASSERT_TRUE(file.ok()) << file.error().message();
  constexpr int kThreads = 4;
  // One counter for each thread, so no two threads write to the same element.
  std::vector<int> wrong(kThreads, 0);
  {
    // The inner scope ends the jthreads, which join on destruction, before the counters are read.
    std::vector<std::jthread> readers;
    for (int t = 0; t < kThreads; ++t) {
      readers.emplace_back([&, t] {
        std::string buffer(4096, '\0');
        // The threads take turns by block: thread 1 reads at 4096, 20480, 36864 and so on. The
        // size is a multiple of 4096, so each read must fill the whole buffer. Neighbouring blocks
        // are read at about the same time through one handle, which would mix up a file position
        // shared between them.
        for (std::size_t at = t * buffer.size(); at < contents.size();
             at += kThreads * buffer.size()) {
          const Result<std::size_t> got =
              file.value().readAt(static_cast<std::int64_t>(at), buffer);
          wrong[t] += !got.ok() || buffer != contents.substr(at, buffer.size());
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(FileBelowFolder, NamesInListsEveryNameEachTime) {
  std::vector<std::string> expected = {"file", "folder"};
  if (linksMade_) {
    expected.insert(expected.end(), {"linkToFile", "linkToFolder"});
  }
#ifndef _WIN32
  expected.emplace_back("fifo");
#endif
  std::sort(expected.begin(), expected.end());
  // A listing that moved the folder handle's own place would find nothing
  // the second time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Result<std::vector<std::string>> names = namesIn(*where_);
    ASSERT_TRUE(names.ok()) << names.error().message();
    std::sort(names.value().begin(), names.value().end());
    // The exact comparison also shows that "." and ".." are left out.
    EXPECT_EQ(names.value(), expected);
  }
}

TEST_F(FileBelowFolder, RemoveFileInRemovesTheLinkNotWhatItNames) {
  if (linksMade_) {
    for (const char* name : {"linkToFile", "linkToFolder"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(removeFileIn(*where_, name, path(name)));
      // symlink_status looks at the link itself. A plain exists() would follow it, and if the
      // target had been removed instead, the dangling link would pass for a removed one.
      EXPECT_FALSE(fsys::exists(fsys::symlink_status(dir_.path() / name)));
    }
  }
  EXPECT_TRUE(fsys::is_regular_file(dir_.path() / "file"));
  EXPECT_TRUE(fsys::is_directory(dir_.path() / "folder"));
  EXPECT_FALSE(removeFileIn(*where_, "file", path("file")));
  EXPECT_FALSE(fsys::exists(dir_.path() / "file"));

  // A folder is refused even though this one is empty, and a missing name is an error too, unlike
  // in statusIn.
  const Error folderRefused = removeFileIn(*where_, "folder", path("folder"));
  ASSERT_TRUE(folderRefused);
  EXPECT_TRUE(folderRefused.message().starts_with("remove " + path("folder") + ": "));
  EXPECT_TRUE(fsys::is_directory(dir_.path() / "folder"));
  const Error missing = removeFileIn(*where_, "missing", path("missing"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing.message().starts_with("remove " + path("missing") + ": "));
}

TEST_F(FileBelowFolder, SetTimesInTimesTheLinkNotWhatItNames) {
  constexpr std::int64_t kLater = kTime + 86400;
  const auto mtime = [this](const char* name) {
    const Result<entryStatus> s = statusIn(*where_, name, path(name));
    // -1 equals none of the expected times, so a failed status shows up as a mismatch.
    return s.ok() ? s.value().mtime : -1;
  };
  ASSERT_FALSE(setTimesIn(*where_, "file", kLater, path("file")));
  EXPECT_EQ(mtime("file"), kLater);
  if (linksMade_) {
    // Puts the file back to kTime first. It was just set to kLater, and without the reset a call
    // that followed the link would go unnoticed.
    setTime(dir_.path() / "file", 0ms);
    ASSERT_FALSE(setTimesIn(*where_, "linkToFile", kLater, path("linkToFile")));
    EXPECT_EQ(mtime("linkToFile"), kLater);
    EXPECT_EQ(mtime("file"), kTime);
  }
  EXPECT_TRUE(setTimesIn(*where_, "missing", kTime, path("missing")));
}

TEST_F(FileBelowFolder, OpenFollowingEntersALinkToAFolder) {
  if (!linksMade_) {
    GTEST_SKIP() << "cannot make links here";
  }
  // open() must refuse the link that openFollowing() accepts, so a caller has to choose to go
  // through one.
  EXPECT_FALSE(folder::open(path("linkToFolder")).ok());
  std::ofstream(dir_.path() / "folder" / "inside") << "x";
  const Result<folder> followed = folder::openFollowing(path("linkToFolder"));
  ASSERT_TRUE(followed.ok()) << followed.error().message();
  const Result<std::vector<std::string>> names = namesIn(followed.value());
  ASSERT_TRUE(names.ok()) << names.error().message();
  // The file was created through the folder's real path, so finding it here proves that the handle
  // refers to the link's target.
  EXPECT_EQ(names.value(), std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace kivpak::fs
