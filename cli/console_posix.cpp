#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "archive/files.h"
#include "console.h"

namespace kivpak::cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

void prepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);
}

int writeStandardOutput(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int closeStandardOutput() {
  // After EINTR the descriptor is closed all the same.
  return ::close(STDOUT_FILENO) == 0 || errno == EINTR ? 0 : errno;
}

bool isHelpSwitch(std::string_view) {
  return false;  // "/?" is a path here
}

void useBinaryOutput() {}

bool errorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::size_t errorColumns() {
  // Asked anew for each drawing, so a resized window (SIGWINCH) is followed
  // without a handler.
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

void watchInterrupts(std::function<void(int status)> onInterrupt) {
  // The signals wait in a thread of their own instead of a handler, so the
  // reaction can do anything a thread may do.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, onInterrupt = std::move(onInterrupt)] {
    int received = 0;
    sigwait(&signals, &received);
    const int status = 128 + received;  // as a shell reports a program ended by it
    onInterrupt(status);
    sigwait(&signals, &received);
    removeTemporaryFilesNow();
    _exit(status);
  }).detach();
}

}  // namespace kivpak::cli
