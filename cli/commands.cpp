#include "commands.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

#include "archive/text.h"

namespace kivpak::cli {
namespace {

constexpr std::string_view kUsage =
    "usage: kivpak list [--json] BACKUP\n"
    "       kivpak extract [--jobs N] [--flush-each] BACKUP [DEST]\n"
    "       kivpak --help | --version\n";

constexpr std::string_view kHelp =
    "kivpak reads Kivpak backups of WordPress sites (*.kivpak, *.kivpak.bin).\n"
    "\n"
    "  kivpak list BACKUP         print the members: size, time (UTC), path\n"
    "  kivpak list --json BACKUP  print the scanned backup as one JSON object\n"
    "  kivpak extract BACKUP      extract into a new folder beside the backup,\n"
    "                             named after it with \"-extracted\"\n"
    "  kivpak extract BACKUP DEST extract into DEST, which must be new or empty\n"
    "  --jobs N                   write up to N members at once (default: one\n"
    "                             for each processor)\n"
    "  --flush-each               flush each file to the device on its own, as the\n"
    "                             window does, instead of a group at a time\n"
    "  kivpak --help              print this text\n"
    "  kivpak --version           print the version\n"
    "\n"
    "Exit status: 0 done, 1 the backup was refused or the extraction failed,\n"
    "2 usage error, 130 cancelled with Ctrl-C.\n";

int usageError(std::ostream& err, std::string_view problem) {
  err << "kivpak: " << problem << '\n' << kUsage;
  return kExitUsage;
}

// A whole number from 1 to 256, or nothing.
std::optional<unsigned> positiveNumber(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 256) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

void reportError(std::ostream& err, const std::string& message) {
  err << "kivpak: " << text::visible(message) << '\n';
}

// Splits a command's arguments into options it knows and operands.
struct parsedArguments {
  std::vector<std::string> options;
  std::vector<std::string> operands;
  std::string unknown;  // the first option not in known
};

parsedArguments parse(const std::vector<std::string>& args,
                      std::initializer_list<std::string_view> known) {
  parsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (std::find(known.begin(), known.end(), arg) == known.end()) {
        parsed.unknown = parsed.unknown.empty() ? arg : parsed.unknown;
      } else {
        parsed.options.push_back(arg);
      }
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

int run(const std::vector<std::string>& args, const environment& env, std::ostream& out,
        std::ostream& err) {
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
    const parsedArguments parsed = parse(args, {"--json"});
    if (!parsed.unknown.empty()) {
      return usageError(err, "unknown option: " + parsed.unknown);
    }
    if (parsed.operands.size() != 1) {
      return usageError(err, "list takes one backup");
    }
    return listCommand(parsed.operands[0], !parsed.options.empty(), out, err);
  }
  if (command == "extract") {
    std::vector<std::string> rest;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--") {
        rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      std::string value;
      if (args[i] == "--jobs" || args[i] == "-j") {
        if (i + 1 == args.size()) {
          return usageError(err, "--jobs needs a number");
        }
        value = args[++i];
      } else if (args[i].starts_with("--jobs=")) {
        value = args[i].substr(7);
      } else {
        rest.push_back(args[i]);
        continue;
      }
      const std::optional<unsigned> parsedJobs = positiveNumber(value);
      if (!parsedJobs) {
        return usageError(err, "--jobs takes a number from 1 to 256: " + value);
      }
      jobs = *parsedJobs;
    }
    const parsedArguments parsed = parse(rest, {"--flush-each"});
    if (!parsed.unknown.empty()) {
      return usageError(err, "unknown option: " + parsed.unknown);
    }
    if (parsed.operands.empty() || parsed.operands.size() > 2) {
      return usageError(err, "extract takes a backup and, if you like, a destination");
    }
    const std::optional<std::string> destination =
        parsed.operands.size() == 2 ? std::optional(parsed.operands[1]) : std::nullopt;
    return extractCommand(parsed.operands[0], destination, !parsed.options.empty(), jobs, env, out,
                          err);
  }
  return usageError(err, "unknown command: " + command);
}

}  // namespace kivpak::cli
