#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "messages.h"
#include "mount_failure.h"

extern char** environ;

namespace kivpak::mount {
namespace {

// Whether the descriptors the library mounts with can be had: a socket
// pair to the helper, and the device's descriptor it sends back. 0, or why
// not.
int descriptorsShort() {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return errno;
  }
  const int third = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 0);
  const int error = errno;
  for (const int fd : {pair[0], pair[1], third}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  return third < 0 ? error : 0;
}

// Whether the helper starts, asked only for its version: 0, or why not.
int helperStartFails() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  std::array<char*, 3> argv{const_cast<char*>("fusermount3"), const_cast<char*>("-V"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "fusermount3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return spawned;
}

}  // namespace

Error whyNotMounted(const std::string& mountPoint) {
  if (const int error = descriptorsShort()) {
    return fail(msg::kMountFailedBecause, {mountPoint, std::strerror(error)});
  }
  if (const int error = helperStartFails()) {
    return error == ENOENT ? fail(msg::kNoFuseHelper, {mountPoint})
                           : fail(msg::kCannotStartHelper, {std::strerror(error)});
  }
  // Tried last: the setuid helper opens the device for a user who cannot.
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    return fail(msg::kCannotOpenFuse, {std::strerror(errno)});
  }
  ::close(device);
  return fail(msg::kMountFailed, {mountPoint});
}

}  // namespace kivpak::mount
