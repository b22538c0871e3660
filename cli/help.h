#pragma once
// Every command and option of kivpak, with what it does and an example: the
// one source of the parser's option table, the --help texts and the manual
// page.

#include <ostream>
#include <span>
#include <string_view>

namespace kivpak::cli {

struct optionHelp {
  std::string_view name;       // "--jobs"
  char letter;                 // 'j', or 0
  std::string_view valueName;  // "N" when the option takes a value, else empty
  std::string_view text;       // one paragraph
};

struct exampleHelp {
  std::string_view command;
  std::string_view text;
};

// Which command an entry describes: the key its runner is found by
// (commands.cpp), so that adding a command cannot mistake one for another.
enum class commandId { list, extract, diff, cat, test, mount, unmount };

struct commandHelp {
  commandId id;
  std::string_view name;      // "extract"
  std::string_view operands;  // "BACKUP [DEST [PATTERN...]]"
  std::string_view summary;   // a few words, lower case
  std::string_view text;      // paragraphs, "\n" between them
  std::span<const optionHelp> options;
  std::span<const exampleHelp> examples;
};

struct exitHelp {
  int status;
  std::string_view text;
};

// Every command, in the order the help shows them.
std::span<const commandHelp> commands();

// The command of that name, or nullptr.
const commandHelp* findCommand(std::string_view name);

// Every exit status.
std::span<const exitHelp> exitStatuses();

// The options that stand in place of a command: --help and --version.
std::span<const optionHelp> programOptions();

// The program's one-paragraph description.
std::string_view programText();

// "kivpak COMMAND [OPTION]... OPERANDS"
std::string synopsis(const commandHelp& command);

// What "kivpak --version" prints: the program and package name with the
// version of the packages, the copyright and the licence.
void writeVersion(std::ostream& out);

// The help that "kivpak --help" prints.
void writeProgramHelp(std::ostream& out);
// The help that "kivpak COMMAND --help" prints.
void writeCommandHelp(const commandHelp& command, std::ostream& out);

// The hint below a usage error: "Try 'kivpak --help'." or, for a command,
// "Try 'kivpak COMMAND --help'."
std::string usageHint(const commandHelp* command);

}  // namespace kivpak::cli
