// Signals reach the real program: a second Ctrl-C or SIGTERM once ended it
// at once and left the member's temporary file behind, and SIGHUP was not
// handled at all.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/threads.h"
#include "backup_builder.h"
#include "compress.h"
#include "console.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

// Temporary files left anywhere in the destination.
std::vector<std::string> leftovers(const fsys::path& out) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(out, ec); !ec && it != fsys::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().find(".kivpak-tmp") != std::string::npos) {
      found.push_back(it->path().filename().string());
    }
  }
  return found;
}

TEST(Signals, EveryStopRemovesTheTemporaryFile) {
  fixture::tempDir dir;
  // Gigabytes of output from a few kilobytes: the member is still being
  // written whenever a signal comes.
  const std::string stream = fixture::bzip2Compress(std::string(16 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 256; ++i) {
    bomb += stream;
  }
  const std::string backup = fixture::backupBuilder()
                                 .file("", "package.json", R"({"compression":"bzip2"})")
                                 .file("d", "bomb.bin", bomb)
                                 .writeInto(dir);

  // Signals sent one right after the other. The exit status is 128 and the
  // signal that came first: 130, 143, 129. Two different signals pending at
  // once reach the program in either order.
  const std::vector<int> cases[] = {
      {SIGINT}, {SIGTERM}, {SIGHUP}, {SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGINT, SIGINT},
  };
  int round = 0;
  for (const std::vector<int>& signals : cases) {
    SCOPED_TRACE(testing::PrintToString(signals));
    const fsys::path out = dir.path() / ("out" + std::to_string(round++));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(KIVPAK_BINARY, "kivpak", "extract", backup.c_str(), out.c_str(), nullptr);
      _exit(127);
    }
    // Waits until the member's data is being written.
    const fsys::path temporary = out / "d" / "bomb.bin.kivpak-tmp";
    std::error_code ec;
    for (int i = 0; i < 3000 && !(fsys::file_size(temporary, ec) > 0 && !ec); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ec) << "the member was never being written";
    for (const int signal : signals) {
      kill(child, signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(exitStatus == 128 + signals.front() || exitStatus == 128 + signals.back())
        << exitStatus;
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

// Under a process limit the thread that waits for signals cannot start: a
// handler cancels instead, and a second request still ends the program at
// once with the first one's status.
TEST(Signals, WithoutAThreadAHandlerCancels) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        faults::failThreadStartsFrom(1);
        static std::atomic<int> seen{0};
        cli::watchInterrupts([](int status) { seen = status; });
        raise(SIGINT);
        _exit(seen == 130 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        faults::failThreadStartsFrom(1);
        cli::watchInterrupts([](int) {});
        raise(SIGTERM);
        raise(SIGINT);
        _exit(0);
      },
      testing::ExitedWithCode(143), "");
}

}  // namespace
}  // namespace kivpak
