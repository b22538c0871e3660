// kivpak unmount: the mount helper ends the view, or with --force the
// kernel aborts its connection first; the process serving it then sees its
// session end and exits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "connection.h"
#include "messages.h"
#include "mount/mount.h"
#include "served.h"

extern char** environ;

namespace kivpak::mount {

namespace {

// posix_spawn with a fork of the whole process: its child comes from clone3,
// which the C library retries with the older clone only where the kernel
// lacks it (ENOSYS), not where a container's filter refuses it (EPERM).
// fork uses clone. 0 or an errno, the exec's own included.
int forkHelper(pid_t& pid, char* const* argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return errno;
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid = ::fork();
  if (pid == 0) {
    if (null >= 0) {
      ::dup2(null, 2);
    }
    ::execvp(argv[0], argv);
    const int code = errno;
    (void)!::write(report[1], &code, sizeof code);
    ::_exit(127);
  }
  const int forkCode = errno;
  ::close(report[1]);
  if (null >= 0) {
    ::close(null);
  }
  int code = pid < 0 ? forkCode : 0;
  if (pid > 0) {
    ssize_t got;
    while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof code)) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else {
      code = 0;  // the pipe closed on exec: the helper runs
    }
  }
  ::close(report[0]);
  return code;
}

}  // namespace

Result<bool> runUnmountHelper(const std::string& mountPoint, bool lazy) {
  // A quiet helper: its messages would name itself; the reason is told here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "fusermount3";
  std::array<char*, 5> argv{program.data(), const_cast<char*>(lazy ? "-uqz" : "-uq"),
                            const_cast<char*>("--"), const_cast<char*>(mountPoint.c_str()),
                            nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "fusermount3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == EPERM || spawned == ENOSYS) {
    spawned = forkHelper(pid, argv.data());
  }
  if (spawned != 0) {
    return fail(msg::kUnmountFailed, {mountPoint, std::strerror(spawned)});
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Error endViewNow(std::optional<unsigned> connection, const std::string& mountPoint) {
  const Error aborted = connection ? abortConnection(*connection, mountPoint) : Error{};
  const Result<bool> detached = runUnmountHelper(mountPoint, true);
  if (aborted) {
    return aborted;
  }
  if (!detached.ok()) {
    return detached.error();
  }
  return {};
}

Error unmountView(const std::string& mountPoint, bool force) {
  // By the mount table alone: a view that has stopped answering would make
  // any look at the mount point itself wait too.
  const std::optional<unsigned> connection = viewConnection(mountPoint);
  if (!connection) {
    return fail(msg::kNotMounted, {mountPoint});
  }
  if (force) {
    return endViewNow(connection, mountPoint);
  }
  const Result<bool> unmounted = runUnmountHelper(mountPoint, false);
  if (!unmounted.ok()) {
    return unmounted.error();
  }
  if (unmounted.value()) {
    return {};
  }
  // The helper says only that it failed: a view still mounted is busy.
  if (viewConnection(mountPoint) == connection) {
    return fail(msg::kBusy, {mountPoint});
  }
  return {};
}

}  // namespace kivpak::mount
