// A mount that fails says why, in one line of its own: short of
// descriptors or processes, with a /dev/fuse the user cannot open (where
// the setuid helper may still mount), and on a mount point that is a mount
// already or lies inside a view, even one that no longer answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mount_fixture.h"
#include "view_watchdog_linux.h"

namespace kivpak {
namespace {

namespace stdfs = std::filesystem;
using fixture::backupBuilder;
using fixture::commandRun;
using fixture::mountedAt;
using fixture::mountTest;
using fixture::packageJson;
using fixture::runCommand;
using fixture::serversOf;

// A user with no processes anywhere, unlike nobody: a process limit
// then counts the test's alone.
constexpr uid_t kLoneUser = 61234;
constexpr const char* kAsLoneUser = "setpriv --reuid=61234 --regid=61234 --clear-groups";
constexpr int kHung = 124;  // timeout's status
constexpr const char* kGuard = "timeout 120 ";

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class mountRefusal : public mountTest {
 protected:
  void SetUp() override {
    mountTest::SetUp();
    backup_ = backup(
        backupBuilder().file("", "package.json", packageJson("none")).file("d", "a.txt", "text"));
  }

  // A shell script run from a file, its output and error together; waiting
  // names what it runs, should it hang.
  commandRun script(const std::string& text, const std::string& waiting) {
    const std::string file = dir_.file("script.sh");
    std::ofstream(file) << "set -u\n" << text;
    const commandRun ran = runCommand(std::string(kGuard) + "bash '" + file + "' 2>&1");
    EXPECT_NE(WEXITSTATUS(ran.status), kHung) << "waited 120 s for " << waiting;
    return ran;
  }

  // The command that mounts the backup at point as the lone user, who is
  // given the folders it needs: the mount point, and a cache.
  std::string mountAsLoneUser(const std::string& point) {
    const std::string cache = dir_.file("lone-cache");
    stdfs::create_directory(cache);
    stdfs::permissions(dir_.path(), stdfs::perms::owner_all | stdfs::perms::others_exec);
    stdfs::permissions(backup_, stdfs::perms::owner_read | stdfs::perms::others_read);
    EXPECT_EQ(::chown(cache.c_str(), kLoneUser, kLoneUser), 0);
    EXPECT_EQ(::chown(point.c_str(), kLoneUser, kLoneUser), 0);
    return std::string(kAsLoneUser) + " env XDG_CACHE_HOME='" + cache +
           "' " KIVPAK_BINARY " mount '" + backup_ + "' '" + point + "'";
  }

  std::string backup_;
};

// Each limit from too few to start the program to enough to mount: a
// refusal is one line that names the shortage, never silence nor a guess,
// and at some limit the mount itself is what falls short.
TEST_F(mountRefusal, aMountShortOfDescriptorsSaysSo) {
#ifdef KIVPAK_SANITIZED
  // The sanitizers look at memory through pipes of their own: short of
  // descriptors they report faults that are not there, into a standard
  // error the mount has put aside, and end the program.
  GTEST_SKIP() << "the sanitizers' own checks need the descriptors this test takes away";
#endif
  bool mountFellShort = false;
  for (int limit = 4; limit <= 24; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    const commandRun mounted =
        script("export XDG_CACHE_HOME='" + cache_ + "'\nulimit -n " + std::to_string(limit) +
                   "\nexec " KIVPAK_BINARY " mount '" + backup_ + "' '" + mountPoint_ + "'\n",
               "a mount under a descriptor limit");
    if (mounted.output.find("error while loading shared libraries") != std::string::npos) {
      continue;  // the program never ran
    }
    if (mounted.status == 0) {
      EXPECT_EQ(mounted.output, "");
      ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
      continue;
    }
    EXPECT_EQ(mounted.output.rfind("kivpak: ", 0), 0u) << mounted.output;
    EXPECT_NE(mounted.output.find("Too many open files"), std::string::npos) << mounted.output;
    EXPECT_EQ(lines(mounted.output), 1u) << mounted.output;
    EXPECT_FALSE(mountedAt(mountPoint_));
    mountFellShort |= mounted.output.find("cannot mount at") != std::string::npos;
  }
  EXPECT_TRUE(mountFellShort);
}

// A /dev/fuse only root may open, made for the test in a mount namespace
// of its own: the helper, which may be able to open it, is tried all the
// same (here one that only says how it was run, and fails), and then the
// reason is the device.
TEST_F(mountRefusal, aFuseDeviceTheUserCannotOpenIsLeftToTheHelperFirst) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a device of its own and another user need root";
  }
  const std::string devices = dir_.file("dev");
  const std::string helper = dir_.file("helper");
  const std::string ran = dir_.file("helper-ran");
  stdfs::create_directory(devices);
  std::ofstream(helper) << "#!/bin/sh\necho \"$@\" >> '" << ran << "'\nexit 1\n";
  stdfs::permissions(helper, stdfs::perms::all);
  std::ofstream(ran) << "";
  ASSERT_EQ(::chown(ran.c_str(), kLoneUser, kLoneUser), 0);
  const std::string namespaced = dir_.file("namespaced.sh");
  std::ofstream(namespaced) << "set -e\nmount -t tmpfs tmpfs '" << devices << "'\nmknod -m 0600 '"
                            << devices << "/fuse' c 10 229\nmount --bind '" << devices
                            << "/fuse' /dev/fuse\nmount --bind '" << helper
                            << "' \"$(command -v fusermount3)\"\nset +e\n"
                            << mountAsLoneUser(mountPoint_) << " 2>&1\necho status $?\n";
  const commandRun refused =
      script("unshare --mount bash '" + namespaced + "'\n", "a mount in a namespace of its own");
  EXPECT_EQ(refused.output, "kivpak: cannot open /dev/fuse: Permission denied\nstatus 1\n");
  std::ifstream calls(ran);
  std::string call;
  std::getline(calls, call);
  EXPECT_NE(call.find(mountPoint_), std::string::npos) << call;  // asked to mount there
  EXPECT_FALSE(mountedAt(mountPoint_));
}

// The helper is a process of the user's: under a process limit it does not
// start, which is not the same as its being missing.
TEST_F(mountRefusal, aProcessLimitKeepsTheHelperFromStarting) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a process limit binds root only through another user";
  }
  const std::string mount = mountAsLoneUser(mountPoint_);
  // A leak check at exit needs a thread of its own, which the limit refuses.
  const commandRun ran =
      script("export ASAN_OPTIONS=detect_leaks=0\nulimit -u 3\n" + mount + "\necho status $?\n",
             "a mount under a process limit");
  EXPECT_EQ(ran.output,
            "kivpak: cannot start FUSE's helper: Resource temporarily unavailable\nstatus 1\n");
  EXPECT_FALSE(mountedAt(mountPoint_));
}

// Decided from the mount table: a mount point that is a mount, of a view or
// of anything else, or a folder inside a view, is refused.
TEST_F(mountRefusal, aMountPointThatIsAMountOrInsideAViewIsRefused) {
  ASSERT_EQ(mountBackup(backup_).status, 0);
  const std::string other = dir_.file("other");
  stdfs::create_directory(other);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(runCommand("mount -t tmpfs kivpak-test '" + other + "'").status, 0);
  }
  const struct {
    std::string point;
    std::string expected;
  } cases[] = {
      {mountPoint_, "kivpak: " + mountPoint_ + " is already a mount point\n"},
      {mountPoint_ + "/", "kivpak: " + mountPoint_ + "/ is already a mount point\n"},
      {mountPoint_ + "/d", "kivpak: " + mountPoint_ + "/d is inside a mounted backup\n"},
      {other, "kivpak: " + other + " is already a mount point\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    if (c.point == other && !root) {
      continue;
    }
    const commandRun refused = kivpak("mount '" + backup_ + "' '" + c.point + "'");
    EXPECT_EQ(WEXITSTATUS(refused.status), 1);
    EXPECT_EQ(refused.output, c.expected);
  }
  if (root) {
    EXPECT_EQ(runCommand("umount '" + other + "'").status, 0);
  }
  EXPECT_EQ(serversOf(mountPoint_).size(), 1u);
}

// A view whose server has stopped answers nothing: a mount inside it is
// refused from the mount table, without a look through it that would wait.
TEST_F(mountRefusal, aMountInsideAViewThatNoLongerAnswersIsRefusedAtOnce) {
  ASSERT_EQ(mountBackup(backup_).status, 0);
  const std::vector<int> servers = serversOf(mountPoint_);
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(::kill(servers[0], SIGSTOP), 0);
  fixture::viewWatchdog watchdog(mountPoint_, "a mount inside a stopped view",
                                 std::chrono::seconds(120));
  const commandRun refused =
      runCommand("env XDG_CACHE_HOME='" + cache_ + "' " KIVPAK_BINARY " mount '" + backup_ + "' '" +
                 mountPoint_ + "/d/deeper' 2>&1");
  const std::optional<std::string> fired = watchdog.stop();
  ::kill(servers[0], SIGCONT);
  EXPECT_FALSE(fired) << *fired;
  EXPECT_EQ(WEXITSTATUS(refused.status), 1);
  EXPECT_EQ(refused.output, "kivpak: " + mountPoint_ + "/d/deeper is inside a mounted backup\n");
}

}  // namespace
}  // namespace kivpak
