#pragma once
// Runs a shell command and keeps what it printed on standard output (POSIX).

#include <stdio.h>

#include <string>

namespace kivpak::fixture {

struct commandRun {
  std::string output;
  int status = -1;  // as pclose() reports it; -1 when the command never ran
};

inline commandRun runCommand(const std::string& command) {
  commandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.output.append(buffer, n);
  }
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace kivpak::fixture
