// A forged index in the cache never shows through the view. An index file is
// read only where the user alone could have written it (its own regular
// file of mode 0600, reached through no link); anything else is ignored,
// indexed afresh and replaced. The user's own file is checked against the
// backup as members are read: what it gets wrong gives an input/output
// error or the bytes decoded from the member's start, never false bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "archive/seek_index_file.h"
#include "compress.h"
#include "mount_fixture.h"

namespace kivpak {
namespace {

namespace stdfs = std::filesystem;
using fixture::backupBuilder;
using fixture::mountTest;
using fixture::packageJson;
using fixture::siteText;

constexpr uid_t kNobody = 65534;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes, stdfs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  stdfs::permissions(path, mode);
}

// A read of length bytes at offset from a fresh open: the bytes, or errno.
struct readResult {
  int error = 0;
  std::string bytes;
};
readResult readAt(const std::string& path, std::uint64_t offset, std::size_t length) {
  readResult r;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  r.bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd, r.bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      r.error = errno;
      break;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  r.bytes.resize(done);
  ::close(fd);
  return r;
}

// An index file taken apart, for a forger to change and put together with
// its key and a checksum that fit.
struct openedIndex {
  std::string key;
  seekIndex index;
  std::string windows;

  static openedIndex of(const std::string& bytes, std::size_t members) {
    openedIndex opened;
    std::uint32_t keyLength = 0;
    for (int i = 3; i >= 0; --i) {
      keyLength = keyLength << 8 | static_cast<unsigned char>(bytes[12 + i]);
    }
    opened.key = bytes.substr(40, keyLength);
    const memoryWindows file(bytes);
    std::uint64_t windowsAt = 0;
    Result<seekIndex> index = decodeSeekIndex(file, bytes.size(), opened.key, members, windowsAt);
    EXPECT_TRUE(index.ok());
    opened.index = std::move(index).value();
    opened.windows = bytes.substr(windowsAt, bytes.size() - 4 - windowsAt);
    return opened;
  }
  std::string bytes() const { return encodeSeekIndex(key, index, windows); }
};

std::size_t memberOfSize(const seekIndex& index, std::uint64_t size) {
  for (std::size_t i = 0; i < index.members.size(); ++i) {
    if (index.members[i].decodedSize == size) {
      return i;
    }
  }
  ADD_FAILURE() << "no member of " << size << " bytes";
  return 0;
}

TEST_F(mountTest, aForgedIndexNeverShowsThroughTheView) {
  const std::string small = siteText(200, 6);
  const std::string large = siteText(9 * 1024 * 1024 + 5, 7);
  const std::string smallGzip = fixture::gzipCompress(small);
  const std::string path = backup(backupBuilder()
                                      .file("", "package.json", packageJson("gzip"))
                                      .file("", "small.txt", smallGzip)
                                      .file("", "large.sql", fixture::gzipCompress(large)));
  ASSERT_EQ(mountBackup(path).status, 0);
  ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
  ASSERT_EQ(cacheFiles().size(), 1u);
  const std::string indexPath = cacheFiles()[0].string();
  const std::string genuine = fileBytes(indexPath);
  const openedIndex opened = openedIndex::of(genuine, 3);

  // What is read to see each forgery: a file, where.
  struct look {
    const char* file;
    std::uint64_t offset;
    std::size_t length;
    const std::string& truth;
  };
  const look whole{"small.txt", 0, 4096, small};
  const std::size_t largeMember = memberOfSize(opened.index, large.size());
  const seekPoint firstPoint =
      opened.index.points[static_cast<std::size_t>(opened.index.members[largeMember].firstPoint)];
  // The first page after the point: the kernel reads whole pages, and a
  // read of one before it would start at the member's start.
  const look pastPoint{"large.sql", (firstPoint.decoded + 4095) / 4096 * 4096, 65536, large};

  struct forgery {
    const char* name;
    std::function<void(openedIndex&)> forge;
    look seen;
    bool refused;  // in the user's own file: an input/output error, not the bytes
  };
  const forgery forgeries[] = {
      {"a decoded size cut from 200 to 10 bytes",
       [&](openedIndex& f) { f.index.members[memberOfSize(f.index, 200)].decodedSize = 10; }, whole,
       true},
      {"a gzip member marked stored",
       [&](openedIndex& f) {
         memberSeek& m = f.index.members[memberOfSize(f.index, 200)];
         m.coding = memberCoding::stored;
         m.decodedSize = smallGzip.size();
       },
       whole, true},
      {"a seek point's 32 KiB window of other bytes",
       [&](openedIndex& f) {
         seekPoint& p =
             f.index.points[static_cast<std::size_t>(f.index.members[largeMember].firstPoint)];
         const std::string packed = fixture::zlibCompress(siteText(32768, 8));
         p.window = f.windows.size();
         p.windowLength = static_cast<std::uint32_t>(packed.size());
         f.windows += packed;
       },
       pastPoint, false},
  };
  // Where the forgery is put: all but the user's own private file are
  // ignored, and the view is as extraction writes it.
  struct placement {
    const char* name;
    std::function<void(const std::string& bytes)> put;
    bool own;
  };
  const stdfs::perms privateMode = stdfs::perms::owner_read | stdfs::perms::owner_write;
  const std::string elsewhere = dir_.file("forged-index");
  const placement placements[] = {
      {"another user's file",
       [&](const std::string& bytes) {
         writeFile(indexPath, bytes, privateMode);
         ASSERT_EQ(::chown(indexPath.c_str(), kNobody, kNobody), 0);
       },
       false},
      {"a file others may read",
       [&](const std::string& bytes) {
         writeFile(indexPath, bytes,
                   privateMode | stdfs::perms::group_read | stdfs::perms::others_read);
       },
       false},
      {"a link to the user's own file",
       [&](const std::string& bytes) {
         writeFile(elsewhere, bytes, privateMode);
         stdfs::create_symlink(elsewhere, indexPath);
       },
       false},
      {"the user's own file, 0600",
       [&](const std::string& bytes) { writeFile(indexPath, bytes, privateMode); }, true},
  };
  for (const placement& where : placements) {
    if (std::string(where.name) == "another user's file" && ::geteuid() != 0) {
      continue;  // only root gives a file away
    }
    for (const forgery& f : forgeries) {
      SCOPED_TRACE(std::string(f.name) + " in " + where.name);
      openedIndex forged = opened;
      f.forge(forged);
      stdfs::remove(indexPath);
      where.put(forged.bytes());
      ASSERT_EQ(mountBackup(path).status, 0);
      const std::string file = mountPoint_ + "/" + f.seen.file;
      const readResult got = readAt(file, f.seen.offset, f.seen.length);
      const std::string truth = f.seen.truth.substr(f.seen.offset, f.seen.length);
      if (where.own && f.refused) {
        EXPECT_EQ(got.error, EIO);
      } else {
        EXPECT_EQ(got.error, 0);
        EXPECT_TRUE(got.bytes == truth) << got.bytes.size() << " bytes, not " << truth.size();
      }
      ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
      // Ignored, or found false: the next mount has the index afresh, in
      // a file of the user's own.
      ASSERT_EQ(mountBackup(path).status, 0);
      const readResult again = readAt(file, f.seen.offset, f.seen.length);
      EXPECT_TRUE(again.error == 0 && again.bytes == truth) << "remounted";
      ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
      struct stat st {};
      ASSERT_EQ(::lstat(indexPath.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600);
      EXPECT_TRUE(fileBytes(indexPath) == genuine) << "the index made afresh";
    }
  }
}

}  // namespace
}  // namespace kivpak
