/*
 * Walks the words once, left to right, and sorts them into operands and options by the command's
 * own table. Words of several short letters take one branch, a single option the other; both look
 * the option up with findOption and store it under its long name, whichever spelling was used. The
 * first problem ends the parse with an error and no partial result.
 */
#include "arguments.h"

namespace kivpak::cli {
namespace {

const optionHelp* findOption(const commandHelp& command, std::string_view spelled) {
  for (const optionHelp& option : command.options) {
    // An option with no letter matches by its name alone.
    if (spelled == option.name || (option.letter && spelled.size() == 2 && spelled[0] == '-' &&
                                   spelled[1] == option.letter)) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

Result<arguments> parseArguments(std::span<const std::string> args, const commandHelp& command) {
  arguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!arg.starts_with("--") && arg.size() > 2) {
      // Short options in one word: flags, then at most one option with a
      // value, which is the rest of the word or the next word.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        // For -qj2, where q is a flag and j takes a value: q is stored, then j takes the rest, 2,
        // and the word ends.
        const std::string spelled{'-', arg[at]};
        const optionHelp* option = findOption(command, spelled);
        if (option == nullptr) {
          return fail("unknown option: %s", {spelled});
        }
        std::string& value = parsed.options[std::string(option->name)];
        if (option->valueName.empty()) {
          value.clear();
          continue;
        }
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return fail("%s needs a value", {spelled});
        }
        parsed.repeated[std::string(option->name)].push_back(value);
        break;
      }
      continue;
    }
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    // Without an equals sign equals is npos, and substr then gives the whole word.
    const std::string spelled = arg.substr(0, equals);
    const optionHelp* option = findOption(command, spelled);
    if (option == nullptr) {
      return fail("unknown option: %s", {spelled});
    }
    std::string value;
    if (option->valueName.empty()) {
      if (equals != std::string::npos) {
        return fail("%s takes no value", {spelled});
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken as it stands, even one that starts with a dash, and ++i keeps it
      // from being read as an argument of its own.
      value = args[++i];
    } else {
      return fail("%s needs a value", {spelled});
    }
    parsed.repeated[std::string(option->name)].push_back(value);
    parsed.options[std::string(option->name)] = value;
  }
  return parsed;
}

}  // namespace kivpak::cli
