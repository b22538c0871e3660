// Writes kivpak's manual page (roff, for man) from the same table as --help:
//   kivpak-man > kivpak.1
#include <iostream>
#include <string>
#include <string_view>

#include "help.h"

namespace kivpak::cli {
namespace {

// Text as roff prints it: backslashes and hyphens literal (so that commands
// copied from the page work), no line read as a request.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // \& prints nothing, but keeps a following period or apostrophe from being the first character
    // of its line, where roff would read a request.
    if (c == '\n') {
      out += "\\&";
    }
  }
  // The start of the text has no newline before it, so it is checked apart: ".git" becomes
  // "\&.git".
  return out.starts_with('.') || out.starts_with('\'') ? "\\&" + out : out;
}

// Roff text in which no address (mail or web) is hyphenated across lines.
std::string unbrokenAddresses(const std::string& text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = std::string_view(text).substr(start, end - start);
    if (word.find('@') != std::string_view::npos || word.find("://") != std::string_view::npos) {
      out += "\\%";
    }
    out += word;
    // Copies the space itself. After the last word end is text.size() and this adds nothing.
    out += text.substr(end, 1);
    start = end + 1;
  }
  return out;
}

void paragraphs(std::ostream& out, std::string_view text) {
  // Each line of the text becomes a paragraph: "A\nB" gives A, .PP, B. The first gets no .PP. With
  // <= an empty text still passes once, as a blank line.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (start > 0) {
      out << ".PP\n";
    }
    out << roff(text.substr(start, end - start)) << '\n';
    start = end + 1;
  }
}

void writeManPage(std::ostream& out) {
  out << ".TH KIVPAK 1 \"" << KIVPAK_MAN_DATE << "\" \"kivpak " << KIVPAK_VERSION
      << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << "kivpak \\- list, extract, stream and test Kivpak backups of WordPress sites\n"
      << ".SH SYNOPSIS\n.nf\n";
  // Filling is off between .nf and .fi, so each synopsis keeps a line of its own.
  for (const commandHelp& command : commands()) {
    out << roff(synopsis(command)) << '\n';
  }
  out << "kivpak \\-\\-help | \\-\\-version\n.fi\n"
      << ".SH DESCRIPTION\n";
  paragraphs(out, programText());
  out << ".SH COMMANDS\n";
  for (const commandHelp& command : commands()) {
    out << ".SS\n" << roff(synopsis(command)) << '\n';
    paragraphs(out, command.text);
    for (const optionHelp& option : command.options) {
      // .TP takes the next line as the tag and what follows as its indented text, so letter, name
      // and value must go out without a line break between them. Letter o, name --output and value
      // DIR read as "-o, --output DIR".
      out << ".TP\n";
      if (option.letter) {
        out << "\\fB\\-" << option.letter << "\\fR, ";
      }
      out << "\\fB" << roff(option.name) << "\\fR";
      if (!option.valueName.empty()) {
        out << " \\fI" << roff(option.valueName) << "\\fR";
      }
      out << '\n' << roff(option.text) << '\n';
    }
  }
  out << ".SS\nkivpak \\-\\-help, kivpak help [COMMAND]\n"
      << "Prints the help of the program, or of one command.\n"
      << ".SS\nkivpak \\-\\-version, kivpak \\-V\n"
      << "Prints the version, the copyright and the licence.\n"
      << ".SH EXIT STATUS\n";
  for (const exitHelp& e : exitStatuses()) {
    out << ".TP\n.B " << e.status << '\n' << roff(e.text) << '\n';
  }
  out << ".SH EXAMPLES\n";
  for (const commandHelp& command : commands()) {
    for (const exampleHelp& example : command.examples) {
      out << ".PP\n"
          << roff(example.text) << "\n.PP\n.RS\n.nf\n"
          << roff(example.command) << "\n.fi\n.RE\n";
    }
  }
  out << ".SH BUGS\n"
      << unbrokenAddresses(roff(std::string("Report bugs to ") + KIVPAK_BUG_REPORTS +
                                ", with the output of \"kivpak --version\", the command and "
                                "what it printed."))
      << '\n'
      << ".SH SEE ALSO\n"
      << ".BR tar (1),\n"
      << ".BR unzip (1)\n";
}

}  // namespace
}  // namespace kivpak::cli

int main() {
  kivpak::cli::writeManPage(std::cout);
  // The flush brings out a write that failed late, on a full disk for instance, while the exit
  // status can still tell of it.
  return std::cout.flush() ? 0 : 1;
}
