#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "archive/files.h"
#include "archive/threads.h"
#include "console.h"

namespace kivpak::cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

// 1 GiB of address space at most, for any number of processors and jobs.
constexpr unsigned kMostArenas = 16;

void prepareMemory() {
#ifdef M_ARENA_MAX
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(std::min(processors, kMostArenas)));
#endif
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

namespace {

// The fallback when no thread can wait for the signals: a handler.
std::function<void(int)> interruptHandlerCall;
volatile std::sig_atomic_t firstStatus = 0;

void onSignal(int signal) {
  if (firstStatus != 0) {
    _exit(firstStatus);  // the second request; taking locks here could hang
  }
  firstStatus = 128 + signal;
  interruptHandlerCall(firstStatus);
}

}  // namespace

void watchInterrupts(std::function<void(int status)> onInterrupt) {
  // The signals wait in a thread of their own instead of a handler, so the
  // reaction can do anything a thread may do.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Result<std::thread> waiter = tryStartThread([signals, onInterrupt] {
    int received = 0;
    sigwait(&signals, &received);
    const int status = 128 + received;  // as a shell reports a program ended by it
    onInterrupt(status);
    sigwait(&signals, &received);
    removeTemporaryFilesNow();
    _exit(status);
  });
  if (waiter.ok()) {
    waiter.value().detach();
    return;
  }
  // No thread to spare (a process limit): a handler cancels instead, so that
  // Ctrl-C still stops the job. Cancelling only sets flags; a second request
  // ends the program at once (SA_NODEFER lets it in even while the first is
  // being handled).
  interruptHandlerCall = std::move(onInterrupt);
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace kivpak::cli
