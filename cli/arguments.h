#pragma once
// Splits a command's arguments into its options and its operands.

#include <map>
#include <span>
#include <string>
#include <vector>

#include "archive/error.h"
#include "help.h"

namespace kivpak::cli {

struct arguments {
  std::vector<std::string> operands;
  std::map<std::string, std::string, std::less<>> options;  // by long name: its value, or ""
  // By long name: every value given, in order, for an option that may be
  // repeated (--exclude).
  std::map<std::string, std::vector<std::string>, std::less<>> repeated;

  bool has(std::string_view name) const { return options.contains(name); }
  std::vector<std::string> every(std::string_view name) const {
    const auto found = repeated.find(name);
    return found == repeated.end() ? std::vector<std::string>() : found->second;
  }
};

// Parses the arguments after the command name by the command's own options.
// Options may stand anywhere before "--", as "--name", "--name=VALUE",
// "--name VALUE", "-l", "-l VALUE" or "-lVALUE", and short flags may share
// one word ("-qj2", "-qj 2"); "-" alone is an operand. A repeated
// option keeps its last value (and every value, in repeated). Fails "unknown option: %s", "%s needs
// a value" or "%s takes no value".
Result<arguments> parseArguments(std::span<const std::string> args, const commandHelp& command);

}  // namespace kivpak::cli
