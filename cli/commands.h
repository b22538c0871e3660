#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kivpak::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the backup was refused or the job failed
inline constexpr int kExitUsage = 2;

// Runs the command line (arguments without the program name). Results go to
// out; progress, messages and "kivpak: <error>" go to err.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// kivpak list [--json] BACKUP
int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err);

// The last line of every failure: "kivpak: " and the message exactly.
void reportError(std::ostream& err, const std::string& message);

}  // namespace kivpak::cli
