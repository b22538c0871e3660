// The real program with its standard output on a full device or a pipe whose
// reader went away: results were once lost with exit status 0, and a closed
// pipe must end the program quietly.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

struct ending {
  bool exited = false;  // false: ended by a signal, or killed here after the time limit
  int status = -1;      // the exit status, or the signal
  std::string err;
};

// Runs kivpak with standard output on outFd (opened with O_CLOEXEC, so that
// the program holds no other end of a pipe). beforeWait runs in this process
// once the program started (it may read from the other end of a pipe). The
// program gets kHangAfter; after that it is killed and the test fails.
// Generous: a sanitizer build on a busy machine of two cores is slow, and
// only a hang takes anything like it.
constexpr std::chrono::seconds kHangAfter(120);

template <class BeforeWait>
ending runWithOutput(const std::vector<std::string>& args, int outFd, BeforeWait beforeWait) {
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<char*> argv{const_cast<char*>("kivpak")};
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(outFd, STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    execv(KIVPAK_BINARY, argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  close(outFd);
  beforeWait();
  ending result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kHangAfter;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    std::string command = "kivpak";
    for (const std::string& a : args) {
      command += " " + a;
    }
    ADD_FAILURE() << command << ": still running after " << kHangAfter.count()
                  << " seconds, killed";
  } else if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else {
    result.status = WTERMSIG(status);
  }
  char buffer[4096];
  for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) {
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(errPipe[0]);
  return result;
}

// One backup for every case: a small page, a big member, and enough members
// with long paths that a listing fills a pipe many times over.
class OutputErrors : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixture::tempDir;
    // 256 MiB of output from a few hundred bytes.
    const std::string stream = fixture::bzip2Compress(std::string(16 << 20, '\0'));
    std::string big;
    for (int i = 0; i < 16; ++i) {
      big += stream;
    }
    fixture::backupBuilder b;
    b.file("", "package.json", R"({"compression":"bzip2"})");
    b.file("", "index.php", fixture::bzip2Compress("<?php echo 'hello';\n"));
    b.file("", "big.bin", big);
    const std::string folder(150, 'd');
    for (int i = 0; i < 2000; ++i) {
      b.file(folder, "page" + std::to_string(i) + ".php", fixture::bzip2Compress("x"));
    }
    backup_ = new std::string(b.writeInto(*dir_));
  }
  static void TearDownTestSuite() {
    delete backup_;
    delete dir_;
  }

  static std::vector<std::string> withBackup(std::vector<std::string> args) {
    std::replace(args.begin(), args.end(), std::string("BACKUP"), *backup_);
    std::replace(args.begin(), args.end(), std::string("OUT"), dir_->file("out"));
    return args;
  }

  static fixture::tempDir* dir_;
  static std::string* backup_;
};

fixture::tempDir* OutputErrors::dir_ = nullptr;
std::string* OutputErrors::backup_ = nullptr;

TEST_F(OutputErrors, EveryCommandOnAFullDeviceSaysWriteErrorAndExits1) {
  const std::vector<std::string> commands[] = {
      {"list", "BACKUP"},
      {"list", "--json", "BACKUP"},
      {"cat", "BACKUP", "index.php"},
      {"cat", "BACKUP", "big.bin"},
      {"test", "BACKUP"},
      {"extract", "BACKUP", "OUT", "index.php"},
      {"--help"},
      {"--version"},
      {"list", "--help"},
      {"help", "cat"},
  };
  const std::string expected = "kivpak: write error: " + std::string(std::strerror(ENOSPC)) + "\n";
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) {
      GTEST_SKIP() << "no /dev/full";
    }
    const ending r = runWithOutput(withBackup(args), full, [] {});
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
  }
}

// A program reading --progress json learns of the failure that comes after
// the command's own end, and the result is still the last object.
TEST_F(OutputErrors, WithJsonProgressTheWriteErrorIsAnObjectBeforeTheResult) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  const ending r = runWithOutput(
      withBackup({"extract", "--progress", "json", "BACKUP", dir_->file("json-out"), "index.php"}),
      full, [] {});
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << line;
    lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[lines.size() - 2],
            R"({"error":"write error: )" + std::string(std::strerror(ENOSPC)) + R"("})");
  EXPECT_EQ(lines.back(), R"({"result":"failed","exit":1,"files":1,"replacedEarlier":0})");
}

TEST_F(OutputErrors, APipeClosedEarlyEndsTheProgramQuietlyWith141) {
  // The reader has what it wanted: no message, and the status a shell
  // reports for a program that a closed pipe ended.
  const std::vector<std::string> commands[] = {
      {"list", "BACKUP"},
      {"list", "--json", "BACKUP"},
      {"cat", "BACKUP", "big.bin"},
      {"cat", "BACKUP", "index.php", "big.bin", "index.php"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    int outPipe[2];
    ASSERT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    const int readEnd = outPipe[0];
    std::string head;
    const auto start = std::chrono::steady_clock::now();
    const ending r = runWithOutput(withBackup(args), outPipe[1], [&] {
      char buffer[10];
      while (head.size() < 10) {
        const ssize_t n = read(readEnd, buffer, 10 - head.size());
        if (n <= 0) {
          break;
        }
        head.append(buffer, static_cast<std::size_t>(n));
      }
      close(readEnd);
    });
    EXPECT_EQ(head.size(), 10u);
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace kivpak
