#include "commands.h"

#include <string_view>

namespace kivpak::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: kivpak list [--json] BACKUP\n"
    "       kivpak --help | --version\n";

constexpr std::string_view kHelp =
    "kivpak reads Kivpak backups of WordPress sites (*.kivpak, *.kivpak.bin).\n"
    "\n"
    "  kivpak list BACKUP         print the members: size, time (UTC), path\n"
    "  kivpak list --json BACKUP  print the scanned backup as one JSON object\n"
    "  kivpak --help              print this text\n"
    "  kivpak --version           print the version\n"
    "\n"
    "Exit status: 0 done, 1 the backup was refused, 2 usage error.\n";

int usageError(std::ostream& err, std::string_view problem) {
  err << "kivpak: " << problem << '\n' << kUsage;
  return kExitUsage;
}

}  // namespace

void reportError(std::ostream& err, const std::string& message) {
  err << "kivpak: " << message << '\n';
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    return usageError(err, "no command given");
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kHelp << '\n' << kUsage;
    return kExitOk;
  }
  if (command == "--version") {
    out << "kivpak (Kivpak Extractor) " << KIVPAK_VERSION << '\n';
    return kExitOk;
  }
  if (command == "list") {
    bool json = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && arg == "--json") {
        json = true;
      } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
        return usageError(err, "unknown option: " + arg);
      } else {
        operands.push_back(arg);
      }
    }
    if (operands.size() != 1) {
      return usageError(err, "list takes one backup");
    }
    return listCommand(operands[0], json, out, err);
  }
  return usageError(err, "unknown command: " + command);
}

}  // namespace kivpak::cli
