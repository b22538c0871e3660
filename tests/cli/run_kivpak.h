#pragma once
// Runs the command line in the test's process and keeps what it printed.

#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "commands.h"

namespace kivpak::cli {

struct outcome {
  int status;
  std::string out;
  std::string err;
};

// errorIsTerminal: run as if standard error were a terminal, where the
// progress line is drawn.
inline outcome runKivpak(const std::vector<std::string>& args, std::stop_token cancel = {},
                         bool errorIsTerminal = false) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(args, environment{std::move(cancel), errorIsTerminal}, out, err);
  return {status, out.str(), err.str()};
}

// The text's lines, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    found.push_back(line);
  }
  return found;
}

}  // namespace kivpak::cli
