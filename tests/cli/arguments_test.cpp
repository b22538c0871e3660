#include "arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console.h"
#include "run_kivpak.h"

namespace kivpak::cli {
namespace {

struct parseCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> options;  // when it parses
  std::string error;                           // when it does not
};

// Short options go together as people type them elsewhere: flags in one
// word, and a value either glued to its letter or in the next word.
TEST(Arguments, ShortOptionsCluster) {
  const parseCase cases[] = {
      {{"-j", "2"}, {{"--jobs", "2"}}, ""},
      {{"-j2"}, {{"--jobs", "2"}}, ""},
      {{"-qj2"}, {{"--quiet", ""}, {"--jobs", "2"}}, ""},
      {{"-qj", "2"}, {{"--quiet", ""}, {"--jobs", "2"}}, ""},
      {{"-hq"}, {{"--help", ""}, {"--quiet", ""}}, ""},
      {{"-qx"}, {}, "unknown option: -x"},
      {{"-qj"}, {}, "-j needs a value"},
  };
  const commandHelp* extract = findCommand("extract");
  ASSERT_NE(extract, nullptr);
  for (const parseCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Result<arguments> parsed = parseArguments(c.args, *extract);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const std::map<std::string, std::string> options(parsed.value().options.begin(),
                                                     parsed.value().options.end());
    EXPECT_EQ(options, c.options);
    EXPECT_TRUE(parsed.value().operands.empty());
  }
}

// On Windows "/?" asks for help, as "--help" does; elsewhere it is a path.
TEST(Arguments, ThePlatformsHelpSwitch) {
  const outcome program = runKivpak({"/?"});
  const outcome command = runKivpak({"extract", "/?"});
  if (isHelpSwitch("/?")) {
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(program.out, runKivpak({"--help"}).out);
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(command.out, runKivpak({"extract", "--help"}).out);
  } else {
    EXPECT_EQ(program.status, 2);
    EXPECT_EQ(command.status, 1);  // no backup at that path
  }
}

}  // namespace
}  // namespace kivpak::cli
