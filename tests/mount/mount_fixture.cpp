/*
 * Makes the inputs of the mount tests and drives the real program through shell commands, with
 * XDG_CACHE_HOME pointing at the test's own folder so that indexes land there. SetUp makes the
 * mount point and that folder before the first mount. A mount leaves a server process running,
 * which serversOf finds by scanning /proc; TearDown unmounts, then waits for such servers to end.
 */
#include "mount_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace kivpak::fixture {

namespace stdfs = std::filesystem;

std::string packageJson(const std::string& compression) {
  return R"({"compression": ")" + compression + R"("})";
}

// Whole lines are added until size is reached and the last is then cut, so the text may end in the
// middle of a line.
std::string siteText(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "<?php echo $post->title" + std::to_string(random() % 1000) + "; ?>\n";
  }
  text.resize(size);
  return text;
}

namespace {

// A file of /proc, or what of it could be read: a process may end while it
// is read, which a stream would throw for.
std::string procFile(const stdfs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char chunk[4096];
  // Ends at the end of the file (0) or on an error (-1); what was read before an error is kept.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<int> serversOf(const std::string& path) {
  std::vector<int> pids;
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string args = procFile(entry.path() / "cmdline");
    const std::string statText = procFile(entry.path() / "stat");
    const bool zombie = statText.find(") Z ") != std::string::npos;
    // The arguments in cmdline are separated by NUL bytes, so this is the program alone. Checking
    // it leaves out the shell, env and timeout, whose command lines name path as well.
    const std::string program = args.substr(0, args.find('\0'));
    if (!zombie && program.ends_with("/kivpak") && args.find(path) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

void mountTest::SetUp() {
  ASSERT_EQ(::access("/dev/fuse", R_OK | W_OK), 0)
      << "these tests mount backups: they need /dev/fuse (and root, or the fuse3 package's "
         "fusermount3)";
  stdfs::create_directory(mountPoint_);
  stdfs::create_directory(cache_);
}

void mountTest::TearDown() {
  // Lazily, so that nothing a failed test left open can keep it mounted.
  (void)runCommand("fusermount3 -u -z -q '" + mountPoint_ + "' 2>/dev/null");
  // Waits at most 50 times 20 ms, one second, and goes on without failing the test if a server is
  // still there.
  for (int i = 0; i < 50 && !serversOf(mountPoint_).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

commandRun mountTest::kivpak(const std::string& args) {
  return runCommand("env XDG_CACHE_HOME='" + cache_ + "' timeout 60 " KIVPAK_BINARY " " + args +
                    " 2>&1");
}

commandRun mountTest::mountBackup(const std::string& backup) {
  return kivpak("mount '" + backup + "' '" + mountPoint_ + "'");
}

std::vector<stdfs::path> mountTest::cacheFiles() const {
  std::vector<stdfs::path> files;
  // Throws where the folder does not exist, so call it only after a mount has written an index.
  // The order of the files is unspecified.
  for (const auto& entry : stdfs::directory_iterator(cache_ + "/kivpak")) {
    files.push_back(entry.path());
  }
  return files;
}

}  // namespace kivpak::fixture
