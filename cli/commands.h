#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

namespace kivpak::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the backup was refused or the job failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;  // as a shell reports a program ended by Ctrl-C

// What the program's surroundings give a command.
struct environment {
  std::stop_token cancel;     // stopped when the user presses Ctrl-C or a signal asks to stop
  bool showProgress = false;  // standard error is a terminal
  // The exit status of a cancelled command (130, 143, 129); 130 when null.
  const std::atomic<int>* cancelStatus = nullptr;
};

// Runs the command line (arguments without the program name). Results go to
// out; progress, messages and "kivpak: <error>" go to err.
int run(const std::vector<std::string>& args, const environment& env, std::ostream& out,
        std::ostream& err);

// kivpak list [--json] [--salvage] BACKUP
int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err,
                bool salvage = false);

struct extractRequest {
  std::string backup;
  std::optional<std::string> destination;  // none: beside the backup
  std::vector<std::string> patterns;       // none: every member
  bool ignoreCase = false;
  bool flushEach = false;
  unsigned jobs = 1;
  bool quiet = false;
};

// kivpak extract [OPTION]... BACKUP [DEST [PATTERN...]]
int extractCommand(const extractRequest& request, const environment& env, std::ostream& out,
                   std::ostream& err);

// kivpak cat BACKUP MEMBER...: the members' bytes go to out.
int catCommand(const std::string& backup, const std::vector<std::string>& members,
               const environment& env, std::ostream& out, std::ostream& err);

// kivpak test [--quiet] BACKUP
int testCommand(const std::string& backup, bool quiet, unsigned jobs, const environment& env,
                std::ostream& out, std::ostream& err);

// The last line of every failure: "kivpak: " and the message exactly, its
// control characters and invalid bytes escaped (text::visible).
void reportError(std::ostream& err, const std::string& message);

}  // namespace kivpak::cli
