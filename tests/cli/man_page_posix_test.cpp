// The manual page the build writes from the help table, as man renders it:
// dated, with the version of the packages, every exit status, where to report
// bugs and what to read next.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "command_output.h"
#include "help.h"

namespace kivpak {
namespace {

std::string commandOutput(const std::string& command) {
  const fixture::commandRun run = fixture::runCommand(command);
  EXPECT_EQ(run.status, 0) << command;
  return run.output;
}

TEST(ManPage, RendersEverySectionWithoutWarnings) {
  const std::string page = KIVPAK_MAN_PAGE;
  // man's warnings (and groff's) go to standard error, which is kept apart.
  const std::string warnings =
      commandOutput("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings, "");
  const std::string text =
      commandOutput("LC_ALL=C.UTF-8 MANWIDTH=80 man -l '" + page + "' 2>/dev/null | col -bx");

  // The sections in the order manual pages keep them.
  std::size_t at = 0;
  for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS",
                                    "EXAMPLES", "BUGS", "SEE ALSO"}) {
    const std::size_t found = text.find("\n" + section + "\n", at);
    ASSERT_NE(found, std::string::npos) << section << " missing or out of order\n" << text;
    at = found;
  }
  const std::string exitStatus = text.substr(
      text.find("\nEXIT STATUS\n"), text.find("\nEXAMPLES\n") - text.find("\nEXIT STATUS\n"));
  for (const cli::exitHelp& e : cli::exitStatuses()) {
    EXPECT_TRUE(
        std::regex_search(exitStatus, std::regex("\n +" + std::to_string(e.status) + " +[A-Z]")))
        << e.status;
  }
  // Where to report, the address in one piece.
  EXPECT_TRUE(
      std::regex_search(text, std::regex("\nBUGS\n +Report +bugs +to [^<]*<[^>@\\s]+@[^>\\s]+>")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nSEE ALSO\n +tar\\(1\\), unzip\\(1\\)\n")))
      << text;
  // The last line: the version of the packages and a date.
  EXPECT_TRUE(
      std::regex_search(text, std::regex(std::string("\nkivpak ") + KIVPAK_PACKAGE_VERSION +
                                         " +[0-9]{4}-[0-9]{2}-[0-9]{2} +KIVPAK\\(1\\)\n*$")))
      << text;
}

}  // namespace
}  // namespace kivpak
