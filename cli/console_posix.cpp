#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "console.h"

namespace kivpak::cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

void prepareConsole() {}

bool errorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void watchInterrupts(std::function<void()> onInterrupt) {
  // The signals wait in a thread of their own instead of a handler, so the
  // reaction can do anything a thread may do.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, onInterrupt = std::move(onInterrupt)] {
    int received = 0;
    sigwait(&signals, &received);
    onInterrupt();
    sigwait(&signals, &received);
    _exit(130);
  }).detach();
}

}  // namespace kivpak::cli
