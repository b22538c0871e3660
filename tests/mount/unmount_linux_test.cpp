// kivpak unmount --force ends a view whatever uses it, even one whose
// server has stopped answering: it looks only at the mount table, never at
// the mount point, which would wait too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mount_fixture.h"
#include "view_watchdog_linux.h"

namespace kivpak {
namespace {

using fixture::mountTest;

// Far beyond what a read of a view that answers takes.
constexpr std::chrono::seconds kLimit{60};

// Whether process pid sleeps in the kernel waiting for a view's server to
// answer a request of its.
bool waitsForItsServer(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where == "request_wait_answer";
}

TEST_F(mountTest, unmountForceEndsAViewThatIsBusyAndNoLongerAnswers) {
  const std::string path = backup(fixture::backupBuilder()
                                      .file("", "package.json", fixture::packageJson(""))
                                      .file("", "held.txt", "held open")
                                      .file("", "read.txt", "read while the server is stopped"));
  ASSERT_EQ(mountBackup(path).status, 0);
  const std::vector<int> servers = fixture::serversOf(mountPoint_);
  ASSERT_EQ(servers.size(), 1u);
  const int server = static_cast<int>(::syscall(SYS_pidfd_open, servers[0], 0));
  ASSERT_GE(server, 0);

  const int held = ::open((mountPoint_ + "/held.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const fixture::commandRun busy = kivpak("unmount '" + mountPoint_ + "'");
  EXPECT_EQ(WEXITSTATUS(busy.status), 1);
  EXPECT_NE(busy.output.find("busy; close what uses it first, or end it anyway with kivpak "
                             "unmount --force"),
            std::string::npos)
      << busy.output;

  // The server stops answering, and a reader waits for it.
  ASSERT_EQ(::kill(servers[0], SIGSTOP), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    char byte;
    const int fd = ::open((mountPoint_ + "/read.txt").c_str(), O_RDONLY);
    ::_exit(fd >= 0 && ::read(fd, &byte, 1) == 1 ? 0 : 1);
  }
  fixture::viewWatchdog watchdog(mountPoint_, "a reader of a view whose server is stopped", kLimit);
  // The view is forced once the reader waits for its server, or the test
  // would not show what it means to; where the kernel does not say where a
  // process sleeps, after a while.
  int status = 0;
  pid_t waited = 0;
  for (const auto start = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - start < kLimit / 6; std::this_thread::yield()) {
    waited = ::waitpid(reader, &status, WNOHANG);
    if (waited != 0 || waitsForItsServer(reader)) {
      break;
    }
  }
  const fixture::commandRun forced = kivpak("unmount --force '" + mountPoint_ + "'");
  while (waited == 0 || (waited < 0 && errno == EINTR)) {
    waited = ::waitpid(reader, &status, 0);
  }
  const std::optional<std::string> fired = watchdog.stop();
  ::kill(servers[0], SIGCONT);
  ASSERT_FALSE(fired.has_value()) << *fired;
  ASSERT_EQ(waited, reader) << std::strerror(errno);
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_EQ(forced.output, "");
  // Its read failed rather than wait.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
  EXPECT_FALSE(fixture::mountedAt(mountPoint_));
  char byte;
  errno = 0;
  EXPECT_LT(::read(held, &byte, 1), 0);
  EXPECT_EQ(errno, ENOTCONN);
  ::close(held);
  // Its session ended, the server ends once it runs again.
  pollfd ended{server, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, static_cast<int>(kLimit.count()) * 1000), 1);
  ::close(server);

  const fixture::commandRun again = kivpak("unmount --force '" + mountPoint_ + "'");
  EXPECT_EQ(WEXITSTATUS(again.status), 1);
  EXPECT_NE(again.output.find("no backup is mounted there"), std::string::npos) << again.output;
}

}  // namespace
}  // namespace kivpak
