#include "commands.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

#include "archive/text.h"
#include "arguments.h"
#include "help.h"

namespace kivpak::cli {
namespace {

int usageError(std::ostream& err, std::string_view problem, const commandHelp* command) {
  reportError(err, std::string(problem));
  err << usageHint(command) << '\n';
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

// Runs a command whose arguments parsed.
int runCommand(const commandHelp& command, const arguments& parsed, const environment& env,
               std::ostream& out, std::ostream& err) {
  const std::vector<std::string>& operands = parsed.operands;
  const auto wrong = [&](std::string_view problem) { return usageError(err, problem, &command); };
  if (command.name == "list") {
    if (operands.size() != 1) {
      return wrong("list takes one backup");
    }
    return listCommand(operands[0], parsed.has("--json"), out, err);
  }
  if (command.name == "extract") {
    if (operands.empty()) {
      return wrong("extract needs a backup");
    }
    extractRequest request;
    request.backup = operands[0];
    if (operands.size() > 1) {
      request.destination = operands[1];
      request.patterns.assign(operands.begin() + 2, operands.end());
    }
    request.ignoreCase = parsed.has("--ignore-case");
    request.flushEach = parsed.has("--flush-each");
    request.quiet = parsed.has("--quiet");
    request.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (const auto jobs = parsed.options.find("--jobs"); jobs != parsed.options.end()) {
      const std::optional<unsigned> number = positiveNumber(jobs->second);
      if (!number) {
        return wrong("--jobs takes a number from 1 to 256: " + jobs->second);
      }
      request.jobs = *number;
    }
    return extractCommand(request, env, out, err);
  }
  if (command.name == "cat") {
    if (operands.size() < 2) {
      return wrong("cat needs a backup and at least one member");
    }
    return catCommand(operands[0], {operands.begin() + 1, operands.end()}, env, out, err);
  }
  // test
  if (operands.size() != 1) {
    return wrong("test takes one backup");
  }
  return testCommand(operands[0], parsed.has("--quiet"), 1, env, out, err);
}

}  // namespace

void reportError(std::ostream& err, const std::string& message) {
  err << "kivpak: " << text::visible(message) << '\n';
}

int run(const std::vector<std::string>& args, const environment& env, std::ostream& out,
        std::ostream& err) {
  if (args.empty()) {
    return usageError(err, "no command given", nullptr);
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    if (args.size() > 1 && name == "help") {
      if (const commandHelp* command = findCommand(args[1])) {
        writeCommandHelp(*command, out);
        return kExitOk;
      }
      return usageError(err, "unknown command: " + args[1], nullptr);
    }
    writeProgramHelp(out);
    return kExitOk;
  }
  if (name == "--version") {
    out << "kivpak (Kivpak Extractor) " << KIVPAK_VERSION << '\n';
    return kExitOk;
  }
  const commandHelp* command = findCommand(name);
  if (command == nullptr) {
    return usageError(err, "unknown command: " + name, nullptr);
  }
  const Result<arguments> parsed = parseArguments(std::span(args).subspan(1), *command);
  if (!parsed.ok()) {
    return usageError(err, parsed.error().message(), command);
  }
  if (parsed.value().has("--help")) {
    writeCommandHelp(*command, out);
    return kExitOk;
  }
  return runCommand(*command, parsed.value(), env, out, err);
}

}  // namespace kivpak::cli
