// A view read by many processes at once never hangs and never gives other
// bytes: sixteen processes read random sizes at random offsets while tar
// walks the whole view, on a stored, a gzip and a bzip2 backup of many small
// files and a few large ones. The walk's reading ahead hands files to the
// kernel while the random reads hold pages of them. SIGTERM under that load
// ends the server and every wait. A view that stops answering is aborted by
// a watchdog, and the test says what it waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "mount_fixture.h"
#include "view_watchdog_linux.h"

namespace kivpak {
namespace {

using fixture::mountTest;

constexpr int kReaders = 16;
constexpr int kReadsEach = 150;
constexpr unsigned kLargestReadBits = 20;  // reads of 1 B to 1 MiB
// Far beyond what the readers and tar take (a few seconds), even under the
// sanitizers.
constexpr std::chrono::seconds kLimit{60};

// The view's files: path, bytes.
using siteFiles = std::map<std::string, std::string>;

// Many small files in a few folders, and three larger than what is read
// ahead, the largest across more than one seek point.
siteFiles siteOf(const std::string& compression) {
  siteFiles files;
  files["package.json"] = fixture::packageJson(compression);
  std::mt19937 random(7);
  for (unsigned i = 0; i < 1200; ++i) {
    files["t" + std::to_string(i % 12) + "/" + std::to_string(i) + ".php"] =
        fixture::siteText(1 + random() % (16 * 1024), i);
  }
  files["uploads/a.sql"] = fixture::siteText(1536 * 1024 + 3, 1);
  files["uploads/b.sql"] = fixture::siteText(3 * 1024 * 1024 + 1, 2);
  files["uploads/c.sql"] = fixture::siteText(5 * 1024 * 1024 + 7, 3);
  return files;
}

fixture::backupBuilder backupOf(const siteFiles& files, const std::string& compression) {
  fixture::backupBuilder backup;
  backup.file("", "package.json", files.at("package.json"));
  for (const auto& [path, bytes] : files) {
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) {
      // bzip2's smallest blocks: reads in large files cost less, and
      // there are more blocks to seek to.
      backup.file(path.substr(0, slash), path.substr(slash + 1),
                  compression == "bzip2" ? fixture::bzip2Compress(bytes, 1)
                                         : fixture::compressAs(compression, bytes));
    }
  }
  return backup;
}

// kReadsEach reads of random sizes at random offsets of random files, one in ten in a
// large one: the first that fails or gives other bytes, or nothing.
std::string readAtRandom(const std::string& root, const siteFiles& files, unsigned seed) {
  std::vector<const siteFiles::value_type*> small, large;
  for (const auto& file : files) {
    (file.second.size() > 1024 * 1024 ? large : small).push_back(&file);
  }
  std::mt19937 random(seed);
  std::string buffer(std::size_t{1} << kLargestReadBits, '\0');
  for (int i = 0; i < kReadsEach; ++i) {
    const auto& among = random() % 10 == 0 ? large : small;
    const auto& [path, bytes] = *among[random() % among.size()];
    const std::size_t at = random() % (bytes.size() + 1);
    const std::size_t size = 1 + random() % (std::size_t{1} << (random() % (kLargestReadBits + 1)));
    const std::string where =
        path + " at " + std::to_string(at) + ", " + std::to_string(size) + " bytes: ";
    const int fd = ::open((root + "/" + path).c_str(), O_RDONLY);
    if (fd < 0) {
      return where + "open: " + std::strerror(errno);
    }
    const ssize_t got = ::pread(fd, buffer.data(), size, static_cast<off_t>(at));
    const int error = errno;
    ::close(fd);
    const std::size_t expected = std::min(size, bytes.size() - at);
    if (got < 0) {
      return where + std::strerror(error);
    }
    if (static_cast<std::size_t>(got) != expected ||
        bytes.compare(at, expected, buffer, 0, expected) != 0) {
      return where + "other bytes (" + std::to_string(got) + " read)";
    }
  }
  return "";
}

// A process running readAtRandom: its pid, and the end of a pipe on which it
// says what went wrong.
struct reader {
  pid_t pid = -1;
  int report = -1;
};

reader startReader(const std::string& root, const siteFiles& files, unsigned seed) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    const std::string trouble = readAtRandom(root, files, seed);
    (void)!::write(ends[1], trouble.data(), trouble.size());
    ::_exit(trouble.empty() ? 0 : 1);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}

// At least size bytes from fd, or all before its end.
std::string readAtLeast(int fd, std::size_t size) {
  std::string out;
  char chunk[65536];
  while (out.size() < size) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      break;
    }
    out.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  return out;
}

std::string readToEnd(int fd) {
  return readAtLeast(fd, std::string().max_size());
}

// "tar -cf - ." run in root: its pid, and the end of a pipe with its output.
reader startTar(const std::string& root) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], 1);
    ::close(ends[0]);
    ::close(ends[1]);
    if (::chdir(root.c_str()) == 0) {
      ::execlp("tar", "tar", "-cf", "-", ".", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(ends[1]);
  return {pid, ends[0]};
}

// The regular files of a tar archive by path (without "./"); trouble says
// where it could not be read.
siteFiles filesOfTar(const std::string& tar, std::string& trouble) {
  siteFiles files;
  std::string longName;
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    const char* header = tar.data() + at;
    if (std::all_of(header, header + 512, [](char c) { return c == 0; })) {
      return files;
    }
    const std::string name =
        longName.empty() ? std::string(header, strnlen(header, 100)) : std::exchange(longName, "");
    const std::size_t size = std::stoull(std::string(header + 124, 12), nullptr, 8);
    const char type = header[156];
    at += 512;
    if (at + size > tar.size()) {
      trouble = "the archive ends inside " + name;
      return files;
    }
    const std::string data = tar.substr(at, size);
    at += (size + 511) / 512 * 512;
    if (type == 'L') {
      longName = data.substr(0, strnlen(data.data(), data.size()));
    } else if (type == '0' || type == '\0') {
      files[name.starts_with("./") ? name.substr(2) : name] = data;
    }
  }
  trouble = "the archive has no end";
  return files;
}

int exitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// kReaders random readers and tar of the whole view, as processes.
struct load {
  std::vector<reader> readers;
  reader tar;
};

load startLoad(const std::string& root, const siteFiles& files) {
  load started;
  for (unsigned seed = 0; seed < kReaders; ++seed) {
    started.readers.push_back(startReader(root, files, seed));
  }
  started.tar = startTar(root);
  return started;
}

struct loadEnd {
  std::string archive;  // what tar wrote
  int tarStatus = -1;
  std::vector<std::string> troubles;  // of the readers that failed
};

// Waits for every process of the load: tar's archive is what it wrote after
// archived.
loadEnd endOf(const load& started, std::string archived = "") {
  loadEnd end;
  end.archive = std::move(archived);
  if (started.tar.report >= 0) {
    end.archive += readToEnd(started.tar.report);
    ::close(started.tar.report);
  }
  end.tarStatus = started.tar.pid > 0 ? exitStatus(started.tar.pid) : -1;
  for (const reader& r : started.readers) {
    const std::string trouble = r.report >= 0 ? readToEnd(r.report) : "not started";
    const int status = r.pid > 0 ? exitStatus(r.pid) : -1;
    if (status != 0) {
      end.troubles.push_back(trouble.empty() ? "exit status " + std::to_string(status) : trouble);
    }
    ::close(r.report);
  }
  return end;
}

const std::string kLoadNamed =
    std::to_string(kReaders) + " random readers and tar of the whole view";

TEST_F(mountTest, randomReadersBesideAWalkOfTheWholeViewGetTheBackupsBytes) {
  for (const std::string compression : {"", "gzip", "bzip2"}) {
    SCOPED_TRACE("compression \"" + compression + "\"");
    const siteFiles files = siteOf(compression);
    const std::string path = backup(backupOf(files, compression));
    const fixture::commandRun mounted = mountBackup(path);
    ASSERT_EQ(mounted.status, 0) << mounted.output;

    const load started = startLoad(mountPoint_, files);
    // Started once every process is: a process forked with a thread running
    // would not have it.
    fixture::viewWatchdog watchdog(mountPoint_, kLoadNamed, kLimit);
    const loadEnd end = endOf(started);
    const std::optional<std::string> fired = watchdog.stop();
    ASSERT_FALSE(fired.has_value()) << *fired;

    EXPECT_TRUE(end.troubles.empty())
        << end.troubles.size() << " readers failed, the first: " << end.troubles.front();
    EXPECT_EQ(end.tarStatus, 0);
    std::string trouble;
    const siteFiles walked = filesOfTar(end.archive, trouble);
    EXPECT_EQ(trouble, "");
    EXPECT_EQ(walked.size(), files.size());
    std::vector<std::string> wrong;
    for (const auto& [name, bytes] : files) {
      const auto found = walked.find(name);
      if (found == walked.end() || found->second != bytes) {
        wrong.push_back(name);
      }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " files missing or other in tar's archive, the "
                               << "first: " << wrong.front();
    ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
  }
}

// SIGTERM ends the server in the background at once, whatever its readers
// wait for: the reads pending then fail rather than wait for ever, and the
// view is gone.
TEST_F(mountTest, sigtermUnderLoadEndsTheServerAndEveryReadersWait) {
  const siteFiles files = siteOf("gzip");
  ASSERT_EQ(mountBackup(backup(backupOf(files, "gzip"))).status, 0);
  const std::vector<int> servers = fixture::serversOf(mountPoint_);
  ASSERT_EQ(servers.size(), 1u);
  const int server = static_cast<int>(::syscall(SYS_pidfd_open, servers[0], 0));
  ASSERT_GE(server, 0);

  const load started = startLoad(mountPoint_, files);
  fixture::viewWatchdog watchdog(mountPoint_, kLoadNamed + " after SIGTERM", kLimit);
  // Once tar is well into the walk, with reads ahead of it.
  const std::string archived =
      started.tar.report >= 0 ? readAtLeast(started.tar.report, 1 << 20) : "";
  ASSERT_EQ(::kill(servers[0], SIGTERM), 0);
  (void)endOf(started, archived);
  pollfd ended{server, POLLIN, 0};
  const bool serverEnded = ::poll(&ended, 1, static_cast<int>(kLimit.count()) * 1000) == 1;
  ::close(server);
  const std::optional<std::string> fired = watchdog.stop();
  ASSERT_FALSE(fired.has_value()) << *fired;
  EXPECT_TRUE(serverEnded);
  EXPECT_FALSE(fixture::mountedAt(mountPoint_));
}

}  // namespace
}  // namespace kivpak
