// The completion scripts the build writes from the help table, run in their
// shells against a real backup: commands, options, backups, folders and the
// backup's own member names, quoted as the shell needs them.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_builder.h"
#include "command_output.h"
#include "help.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fs = std::filesystem;

const std::string kScripts = KIVPAK_COMPLETION_DIR;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Standard output of a command line run by sh in folder, with kivpak on the
// PATH; "" when it fails.
std::string shellOutput(const fs::path& folder, const std::string& command) {
  const std::string bin = fs::path(KIVPAK_BINARY).parent_path().string();
  const std::string line = "cd " + quoted(folder.string()) + " && PATH=" + quoted(bin) +
                           ":\"$PATH\" LC_ALL=C " + command + " 2>&1";
  const fixture::commandRun run = fixture::runCommand(line);
  EXPECT_EQ(run.status, 0) << command << '\n' << run.output;
  return run.output;
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) {
      lines.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

constexpr char kOddName[] = "it's $HOME & `ls` [1]!.php";

// A folder with a backup whose member names need quoting, a second backup,
// a file that is no backup and two folders.
class Completion : public testing::Test {
 protected:
  void SetUp() override {
    fixture::backupBuilder()
        .file("", "index.php", "<?php")
        .file("", "wp-config.php", "<?php")
        .file("wp-content/themes/my theme", "style.css", "body{}")
        .file("wp-content/themes/my theme", kOddName, "<?php")
        .file("wp-content/uploads", "a=b&c (1).txt", "x")
        .file("wp-content\\uploads", "back.txt", "x")
        .file("", "bad\xc2\x9bname.txt", "x")
        .writeInto(dir, "site.kivpak");
    fixture::backupBuilder().file("", "x.txt", "x").writeInto(dir, "old.kivpak.bin");
    std::ofstream(dir.path() / "notes.txt") << "not a backup";
    fs::create_directory(dir.path() / "restore");
    fs::create_directory(dir.path() / "my dir");
  }

  // The words bash's completion function offers for line, cursor at its end.
  // Member names come written for the line; each is then put on it, and the
  // word the shell would pass taken instead, to show it quoted right.
  std::vector<std::string> bashWords(const std::string& line, bool members = false) {
    const std::string script =
        "source " + quoted(kScripts + "/kivpak.bash") +
        "; COMP_LINE=$1; COMP_POINT=${#COMP_LINE}; members=$2; _kivpak\n"
        "for c in \"${COMPREPLY[@]}\"; do\n"
        "  if [[ $members == members ]]; then\n"
        "    for ((k = ${#c}; k > 0; k--)); do [[ $COMP_LINE == *\"${c:0:k}\" ]] && break; done\n"
        "    full=$COMP_LINE${c:k}\n"
        "    { eval \"set -- $full\" || eval \"set -- $full'\" || eval \"set -- $full\\\"\"; } "
        "2>/dev/null\n"
        "    c=${*: -1}\n"
        "  fi\n"
        "  printf '%s\\n' \"$c\"\n"
        "done";
    return sortedLines(shellOutput(dir.path(), "bash --norc --noprofile -c " + quoted(script) +
                                                   " bash " + quoted(line) +
                                                   (members ? " members" : "")));
  }

  // The words fish offers for line.
  std::vector<std::string> fishWords(const std::string& line) {
    const std::string script = "source " + quoted(kScripts + "/kivpak.fish") +
                               "; complete -C $argv[1] | string replace -r '\\t.*' ''; true";
    return sortedLines(
        shellOutput(dir.path(), "fish --no-config -c " + quoted(script) + " " + quoted(line)));
  }

  fixture::tempDir dir;
};

std::vector<std::string> longOptions(std::string_view command) {
  std::vector<std::string> names;
  for (const cli::optionHelp& option : cli::findCommand(command)->options) {
    names.emplace_back(option.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct completionCase {
  std::string line;
  std::vector<std::string> words;  // sorted
  bool members = false;            // the words are member names
};

const std::string kOdd = std::string("wp-content/themes/my theme/") + kOddName;

// What both shells offer: everything but the quoting, which is bash's below.
const std::vector<completionCase> kCases = {
    {"kivpak ex", {"extract"}},
    {"kivpak help t", {"test"}},
    {"kivpak li", {"list"}},
    // The backup: backups and folders only.
    {"kivpak list ", {"my dir/", "old.kivpak.bin", "restore/", "site.kivpak"}},
    {"kivpak test --quiet o", {"old.kivpak.bin"}},
    // DEST: folders; option values are no operands.
    {"kivpak extract --jobs 2 site.kivpak ", {"my dir/", "restore/"}},
    {"kivpak extract -qj 2 site.kivpak r", {"restore/"}},
    {"kivpak extract --jobs 2 -- site.kivpak r", {"restore/"}},
    // A value is no operand to complete.
    {"kivpak extract --jobs ", {}},
    // Members: one folder at a time, the name with a C1 control left out, "\"
    // between folders shown as "/".
    {"kivpak cat site.kivpak ", {"index.php", "wp-config.php", "wp-content/"}, true},
    {"kivpak cat site.kivpak index.php wp-content/",
     {"wp-content/themes/", "wp-content/uploads/"},
     true},
    {"kivpak cat site.kivpak wp-content/uploads/",
     {"wp-content/uploads/a=b&c (1).txt", "wp-content/uploads/back.txt"},
     true},
    {"kivpak cat site.kivpak 'wp-content/themes/my theme/s'",
     {"wp-content/themes/my theme/style.css"},
     true},
    {"kivpak cat site.kivpak wp-content/themes/my\\ theme/it", {kOdd}, true},
    // Patterns: the same names with "[", "*" and "?" as classes.
    {"kivpak extract --jobs=2 site.kivpak restore \"wp-content/themes/my theme/it",
     {"wp-content/themes/my theme/it's $HOME & `ls` [[]1]!.php"},
     true},
    // Nothing where nothing fits.
    {"kivpak test site.kivpak ", {}},
    {"kivpak cat missing.kivpak ", {}},
    {"kivpak cat notes.txt ", {}},
};

TEST_F(Completion, ScriptsLoadInTheirShells) {
  shellOutput(dir.path(), "bash -n " + quoted(kScripts + "/kivpak.bash"));
  shellOutput(dir.path(), "zsh -n " + quoted(kScripts + "/kivpak.zsh"));
  shellOutput(dir.path(), "fish -n " + quoted(kScripts + "/kivpak.fish"));
}

TEST_F(Completion, BashOffersWhatTheHelpTableAndTheBackupHold) {
  for (const completionCase& c : kCases) {
    std::vector<std::string> expected = c.words;
    // Bash adds the "/" after folders on the disk itself.
    for (std::string& word : expected) {
      if (word.ends_with('/') && fs::is_directory(dir.path() / word)) {
        word.pop_back();
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(bashWords(c.line, c.members), expected) << c.line;
  }
  EXPECT_EQ(bashWords("kivpak "),
            (std::vector<std::string>{"--help", "--version", "cat", "diff", "extract", "help",
                                      "list", "mount", "test", "unmount"}));
  for (const std::string command : {"list", "extract", "diff", "cat", "test"}) {
    EXPECT_EQ(bashWords("kivpak " + command + " site.kivpak --"), longOptions(command)) << command;
  }
  // Readline replaces only what follows "=" or "&", so only that is offered.
  EXPECT_EQ(bashWords("kivpak cat site.kivpak wp-content/uploads/a=b&"),
            std::vector<std::string>{"c\\ \\(1\\).txt"});
}

TEST_F(Completion, FishOffersWhatTheHelpTableAndTheBackupHold) {
  for (const completionCase& c : kCases) {
    EXPECT_EQ(fishWords(c.line), c.words) << c.line;
  }
  for (const std::string command : {"list", "extract", "cat", "test"}) {
    EXPECT_EQ(fishWords("kivpak " + command + " site.kivpak --"), longOptions(command)) << command;
  }
}

// A completed pattern selects exactly the member it was completed from.
TEST_F(Completion, CompletedPatternSelectsItsMember) {
  const std::vector<std::string> words =
      bashWords("kivpak extract site.kivpak restore 'wp-content/themes/my theme/it", true);
  ASSERT_EQ(words.size(), 1u);
  shellOutput(dir.path(), "kivpak extract --quiet site.kivpak out " + quoted(words[0]));
  std::vector<std::string> extracted;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path() / "out")) {
    if (e.is_regular_file()) {
      extracted.push_back(fs::relative(e.path(), dir.path() / "out").generic_string());
    }
  }
  EXPECT_EQ(extracted, std::vector<std::string>{kOdd});
}

// Output of an interactive bash on a terminal until `until` appears after
// `from`, or 120 seconds; false when it does not. A completion runs kivpak
// once for each folder of the name, which under the sanitizers on a busy
// machine can take many seconds.
bool readUntil(int terminal, std::string& seen, std::size_t from, const std::string& until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (seen.find(until, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{terminal, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// After `typed` and a TAB: the shell's echo of typed, then its answer (the
// completed word, or the bell), read until the terminal is quiet. A shell may
// drop keys typed while its completion runs, so the next keys wait for this.
bool readAnswer(int terminal, std::string& seen, std::size_t from, const std::string& typed) {
  if (!readUntil(terminal, seen, from, typed)) {
    return false;
  }
  const std::size_t echoed = seen.find(typed, from) + typed.size();
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, answered ? 300 : 1000) <= 0) {
      if (answered) {
        return true;
      }
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
    answered = seen.size() > echoed;
  }
  return false;
}

// Bash and zsh themselves, typed into on a terminal: TAB puts the member's
// name on the line quoted so that the command receives it unchanged.
TEST_F(Completion, ShellsQuoteTheMemberTheyInsert) {
  struct shell {
    std::string name;
    std::vector<std::string> argv;
    std::string setup;  // typed first; sets the prompt to "ready> "
  };
  // zsh finds its completion functions by file name on its fpath.
  const fixture::tempDir functions;
  fs::copy_file(kScripts + "/kivpak.zsh", functions.path() / "_kivpak");
  const std::vector<shell> shells = {
      {"bash",
       {"bash", "--norc", "--noprofile", "-i"},
       "PS1='rea''dy> '; source " + quoted(kScripts + "/kivpak.bash") + "\n"},
      {"zsh",
       {"zsh", "-f", "-i"},
       "PS1='rea''dy> '; bindkey -e; fpath=(" + quoted(functions.path().string()) +
           " $fpath); autoload -U compinit; compinit -u -D\n"},
  };
  struct typed {
    std::string start;  // the line before TAB
    std::string words;  // the words the completed line passes, each in <>
  };
  const std::vector<typed> cases = {
      {"kivpak cat site.kivpak wp-content/themes/my\\ theme/it",
       "<kivpak><cat><site.kivpak><" + kOdd + ">"},
      {"kivpak cat site.kivpak 'wp-content/themes/my theme/it",
       "<kivpak><cat><site.kivpak><" + kOdd + ">"},
      {"kivpak cat site.kivpak \"wp-content/themes/my theme/it",
       "<kivpak><cat><site.kivpak><" + kOdd + ">"},
      {"kivpak cat site.kivpak wp-content/uploads/a",
       "<kivpak><cat><site.kivpak><wp-content/uploads/a=b&c (1).txt>"},
      {"kivpak extract site.kivpak restore wp-content/themes/my\\ theme/it",
       "<kivpak><extract><site.kivpak><restore><wp-content/themes/my theme/it's $HOME & `ls` "
       "[[]1]!.php>"},
  };
  for (const shell& sh : shells) {
    for (const typed& c : cases) {
      int terminal = -1;
      const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
      ASSERT_GE(child, 0);
      if (child == 0) {
        const std::string bin = fs::path(KIVPAK_BINARY).parent_path().string();
        const std::string path = bin + ":" + getenv("PATH");
        if (chdir(dir.path().c_str()) != 0) {
          _exit(127);
        }
        setenv("PATH", path.c_str(), 1);
        // Under the sanitizers, kivpak's leak check at exit was seen to spin
        // for good on a busy machine, so the completion never answered; the
        // other tests keep the check, and this one is about quoting.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        setenv("TERM", "dumb", 1);
        setenv("INPUTRC", "/dev/null", 1);
        std::vector<char*> argv;
        for (const std::string& arg : sh.argv) {
          argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      std::string seen;
      const auto send = [&](const std::string& keys) {
        ASSERT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      };
      send(sh.setup);
      EXPECT_TRUE(readUntil(terminal, seen, 0, "ready> ")) << sh.name << '\n' << seen;
      // TAB, then to the start of the line to print the words instead.
      const std::size_t prompt = seen.size();
      send(c.start + "\t");
      EXPECT_TRUE(readAnswer(terminal, seen, prompt, c.start)) << sh.name << ": " << c.start << '\n'
                                                               << seen;
      send("\x01printf '<%s>' \n");
      EXPECT_TRUE(readUntil(terminal, seen, 0, c.words)) << sh.name << ": " << c.start << '\n'
                                                         << seen;
      send("exit\n");
      close(terminal);
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
}

}  // namespace
}  // namespace kivpak
