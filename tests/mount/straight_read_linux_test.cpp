// A file read from its start to its end through the view, as cat, cp and
// tar read it (the kernel's reads of 128 KiB, several in flight on the
// server's threads), is decoded once: each read continues the decoding
// where the one before it ended, whichever thread serves it. The server's
// own account of the bytes it read (/proc/PID/io) shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "compress.h"
#include "mount_fixture.h"

namespace kivpak {
namespace {

using fixture::backupBuilder;
using fixture::mountTest;
using fixture::packageJson;
using fixture::serversOf;
using fixture::siteText;

// The bytes process pid has read through system calls so far.
std::uint64_t bytesRead(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") {
      return value;
    }
  }
  ADD_FAILURE() << "no rchar in /proc/" << pid << "/io";
  return 0;
}

TEST_F(mountTest, aFileReadStraightThroughIsDecodedOnce) {
  const std::string text = siteText(16 * 1024 * 1024 + 11, 9);
  for (const std::string kind : {"gzip", "bzip2"}) {
    SCOPED_TRACE(kind);
    const std::string stored = fixture::compressAs(kind, text);
    const std::string path = backup(
        backupBuilder().file("", "package.json", packageJson(kind)).file("", "data.sql", stored));
    ASSERT_EQ(mountBackup(path).status, 0);
    const std::vector<int> servers = serversOf(mountPoint_);
    ASSERT_EQ(servers.size(), 1u);
    const std::uint64_t before = bytesRead(servers[0]);
    const int fd = ::open((mountPoint_ + "/data.sql").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string read;
    std::vector<char> chunk(128 * 1024);
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
      read.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(read == text) << read.size() << " bytes, not " << text.size();
    // Once, and a little more: the reads that ask for the next bytes.
    const std::uint64_t served = bytesRead(servers[0]) - before;
    EXPECT_LE(served, stored.size() * 3 / 2 + 1024 * 1024)
        << "the server read " << served << " bytes for a member stored in " << stored.size();
    ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
  }
}

}  // namespace
}  // namespace kivpak
