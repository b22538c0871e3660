#pragma once
// What a command says on standard error, in the form --progress chooses: for
// a person, the progress line on a terminal and "kivpak: " before each
// message; for a program (json), only JSON objects, one a line, the last one
// the result (progress_json.h). Commands say what happened; this decides how
// it looks.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/progress.h"
#include "progress_json.h"
#include "progress_line.h"

namespace kivpak::cli {

enum class progressMode { automatic, json, none };

// The mode "auto", "json" or "none" names; nothing for any other word.
std::optional<progressMode> progressModeNamed(std::string_view word);

class errorOutput {
 public:
  // terminal: standard error is a terminal, the only place auto draws.
  errorOutput(std::ostream& err, bool terminal);
  errorOutput(const errorOutput&) = delete;
  errorOutput& operator=(const errorOutput&) = delete;

  // The command's --progress; auto until then.
  void choose(progressMode mode) { mode_ = mode; }
  // An exit status that tells what the command found, not that it failed
  // (diff's 1): the result says "ok" for it unless an error was reported.
  void countsAsFinding(int status) { finding_ = status; }
  bool json() const { return mode_ == progressMode::json; }

  // The receiver of a job's progress reports; empty when none are shown:
  // none, auto away from a terminal, or quiet (--quiet).
  progressFunc progress(bool quiet);
  // Takes the progress line away before anything else is printed.
  void endProgress();

  // What the command fails for.
  void error(const std::string& message);
  // What the command did or left alone on its way, not a failure.
  void warning(const std::string& message);
  // A line people see without the program's name before it: in JSON a warning.
  void plainLine(const std::string& line);
  // The hint below a usage error, for people only.
  void hint(const std::string& line);

  // Standard error itself, for the commands that speak to people only.
  std::ostream& stream() { return err_; }

  // A figure of the human summary for the result object, in order.
  void count(std::string_view key, std::int64_t value);
  // The end of the run: in JSON the result object for the exit status.
  void finish(int status);

 private:
  std::ostream& err_;
  bool terminal_;
  progressMode mode_ = progressMode::automatic;
  int finding_ = 0;
  bool errorSeen_ = false;
  std::vector<resultCount> counts_;
  progressLine line_;
  progressJson objects_;
};

}  // namespace kivpak::cli
