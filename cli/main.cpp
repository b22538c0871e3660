/*
 * Sets up memory, console and interrupt handling, then hands arguments, cancel token and output
 * streams to run, whose result is the exit status.
 */
#include <atomic>
#include <iostream>
#include <stop_token>

#include "commands.h"
#include "console.h"

int main(int argc, char** argv) {
  kivpak::cli::prepareMemory();
  kivpak::cli::prepareConsole();
  std::stop_source cancel;
  static std::atomic<int> cancelStatus{kivpak::cli::kExitCancelled};
  // On POSIX, threads started after this inherit the blocked signals, leaving them to the waiting
  // thread.
  kivpak::cli::watchInterrupts([&cancel](int status) {
    // Stored before the stop request, so code that sees the stop finds its status, 130 after
    // Ctrl-C.
    cancelStatus = status;
    cancel.request_stop();
  });
  const kivpak::cli::environment env{cancel.get_token(), kivpak::cli::errorIsTerminal(),
                                     &cancelStatus};
  // Results bypass std::cout, whose failures carry no reason; run() closes them.
  kivpak::cli::resultOutput results(kivpak::cli::writeStandardOutput,
                                    kivpak::cli::closeStandardOutput);
  std::ostream out(&results);
  return kivpak::cli::run(kivpak::cli::utf8Arguments(argc, argv), env, out, std::cerr);
}
