#include "background.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivpak::mount {
namespace {

// A server left in its starting folder serves all the same; it only keeps
// that folder's file system busy.
void leaveFolder() {
  if (::chdir("/") != 0) {
    return;
  }
}

}  // namespace

bool serveFromBackground(bool foreground) {
  if (foreground) {
    leaveFolder();
    return true;
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (child > 0) {
    // Ends only once the server is detached: whoever ran kivpak mount may
    // use the view as soon as it returns.
    ::close(ready[1]);
    char done = 0;
    while (::read(ready[0], &done, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[0]);
  (void)::setsid();
  leaveFolder();
  if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int stream = 0; stream <= 2; ++stream) {
      (void)::dup2(null, stream);
    }
    if (null > 2) {
      ::close(null);
    }
  }
  const char done = 1;
  while (::write(ready[1], &done, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[1]);
  return true;
}

}  // namespace kivpak::mount
