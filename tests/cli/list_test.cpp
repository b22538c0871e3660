/*
 * Checks what the list command prints, as a table and as JSON, and then the command line as a
 * whole: usage errors, help and version. The list tests build a backup with known sizes and times
 * and compare the complete output. The command line test walks the table returned by commands(),
 * the source of the help texts, so a command or option added there is checked here without a new
 * case.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "backup_builder.h"
#include "help.h"
#include "run_kivpak.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;

class ListCommand : public testing::Test {
 protected:
  fixture::tempDir dir_;
};

// The size column is as wide as its widest entry, here the four digits of 2048. A time of 0 prints
// as "-", and 1700000000 as its UTC date. The sum is 22 + 6 + 2048 = 2076 bytes, shown as 2.0 KB.
// Backslashes in the stored folder become "/", and the compression hint "GZip" is printed in lower
// case.
TEST_F(ListCommand, PrintsATableAndASummary) {
  const std::string backup = backupBuilder()
                                 .file("", "package.json", R"({"compression":"GZip"})")
                                 .file("wp-content\\themes", "style.css", "body{}", 1700000000)
                                 .file("big", "blob.bin", std::string(2048, 'x'))
                                 .writeInto(dir_);
  const outcome r = runKivpak({"list", backup});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "SIZE  MODIFIED (UTC)       PATH\n"
            "  22  -                    package.json\n"
            "   6  2023-11-14 22:13:20  wp-content/themes/style.css\n"
            "2048  -                    big/blob.bin\n"
            "3 members, 2.0 KB, compression: gzip, not encrypted\n");
}

// Unlike the table, JSON keeps the backslashes of the stored name. The byte FF is not valid UTF-8
// and comes out as U+FFFD. Offsets point at the data behind a header of 4377 bytes: the first is
// 4377, the second 4377 + 3 + 4377 = 8757, and 8757 + 18 gives the total size of 8775.
TEST_F(ListCommand, JsonHasTheRecordsFieldsAndNamesAsScanned) {
  const std::string backup = backupBuilder()
                                 .file("d\\e", "f\xFFg.txt", "abc", 5)
                                 .file("", "package.json", R"({"encrypted":true})")
                                 .writeInto(dir_);
  const outcome r = runKivpak({"list", "--json", backup});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"entries":[{"name":"d\\e\\f)"
                   "\xEF\xBF\xBD"
                   R"(g.txt","offset":4377,"length":3,"mtime":5,"checksum":""},)"
                   R"({"name":"package.json","offset":8757,"length":18,"mtime":0,"checksum":""}],)"
                   R"("bytes":21,"compression":"","encrypted":true,"totalSize":8775})"
                   "\n");
}

TEST(CommandLine, UsageHelpAndVersion) {
  struct usageError {
    std::vector<std::string> args;
    std::string err;  // the problem, then one line of hint
  };
  // The hint names the command's own help once the command is known, and the general help
  // otherwise, as for "help frobnicate". The backups named here do not exist, so a check made only
  // after opening one would end in another error.
  const usageError usageErrors[] = {
      {{}, "kivpak: no command given\nTry 'kivpak --help'.\n"},
      {{"frobnicate"}, "kivpak: unknown command: frobnicate\nTry 'kivpak --help'.\n"},
      {{"list"}, "kivpak: list takes one backup\nTry 'kivpak list --help'.\n"},
      {{"list", "a", "b"}, "kivpak: list takes one backup\nTry 'kivpak list --help'.\n"},
      {{"list", "--jsn", "a"}, "kivpak: unknown option: --jsn\nTry 'kivpak list --help'.\n"},
      {{"list", "--json=yes", "a"}, "kivpak: --json takes no value\nTry 'kivpak list --help'.\n"},
      {{"test", "--flush-each", "a"},
       "kivpak: unknown option: --flush-each\nTry 'kivpak test --help'.\n"},
      {{"test", "--jobs=0", "a"},
       "kivpak: --jobs takes a number from 1 to 256: 0\nTry 'kivpak test --help'.\n"},
      {{"test"}, "kivpak: test takes one backup\nTry 'kivpak test --help'.\n"},
      {{"test", "a", "b"}, "kivpak: test takes one backup\nTry 'kivpak test --help'.\n"},
      {{"cat", "a"},
       "kivpak: cat needs a backup and at least one member\nTry 'kivpak cat --help'.\n"},
      {{"help", "frobnicate"}, "kivpak: unknown command: frobnicate\nTry 'kivpak --help'.\n"},
      {{"mount", "a"},
       "kivpak: mount takes a backup and a mount point\nTry 'kivpak mount --help'.\n"},
      {{"mount", "--compression", "zlib", "a", "b"},
       "kivpak: --compression is only for --salvage\nTry 'kivpak mount --help'.\n"},
      {{"unmount"}, "kivpak: unmount takes one mount point\nTry 'kivpak unmount --help'.\n"},
  };
  for (const usageError& c : usageErrors) {
    const outcome r = runKivpak(c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const outcome help = runKivpak({"--help"});
  EXPECT_EQ(help.status, 0);
  // A new entry in the table must have a runner that refuses to run without operands, help that
  // starts with its synopsis, and an example for its options, or this loop fails.
  for (const commandHelp& command : commands()) {
    EXPECT_NE(help.out.find(synopsis(command)), std::string::npos) << command.name;
    const std::string name(command.name);
    // Every command in the table reaches a runner of its own, which asks for
    // its operands.
    const outcome bare = runKivpak({name});
    EXPECT_EQ(bare.status, 2) << name;
    EXPECT_EQ(bare.out, "") << name;
    // The space after the name matters: the problem must be told by the command itself, as in
    // "list takes one backup". An "unknown command: list" would not match.
    EXPECT_TRUE(bare.err.starts_with("kivpak: " + name + " ")) << bare.err;
    EXPECT_TRUE(bare.err.ends_with("\nTry 'kivpak " + name + " --help'.\n")) << bare.err;
    // Help wins over everything else on the line, wherever it stands.
    for (const std::vector<std::string>& args : {std::vector<std::string>{name, "--help"},
                                                 {"help", name},
                                                 {name, "missing.kivpak", "-h"}}) {
      // In the third form the backup is missing, yet the status is 0, so help must be handled
      // before any file is opened.
      const outcome r = runKivpak(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with("usage: " + synopsis(command) + "\n")) << r.out;
      for (const optionHelp& option : command.options) {
        EXPECT_NE(r.out.find(option.name), std::string::npos) << name << ' ' << option.name;
        // Every option but --help is shown at work in an example.
        const bool shown = std::any_of(
            command.examples.begin(), command.examples.end(), [&](const exampleHelp& e) {
              // The option's long name must stand in the example's command text; a short form such
              // as -j does not count.
              return option.name == "--help" || e.command.find(option.name) != std::string::npos;
            });
        EXPECT_TRUE(shown) << name << ' ' << option.name << " has no example";
      }
      EXPECT_NE(r.out.find("\nExamples:\n  kivpak " + name), std::string::npos) << r.out;
    }
  }
  // The version is the packages' own, in full, then the copyright and the
  // licence; -V is the same.
  for (const std::string spelled : {"--version", "-V"}) {
    // Both spellings are compared with the same full text, and the version comes from the build's
    // macro, so a new release needs no change here.
    const outcome version = runKivpak({spelled});
    EXPECT_EQ(version.status, 0) << spelled;
    EXPECT_EQ(version.err, "") << spelled;
    EXPECT_EQ(version.out, std::string("kivpak (Kivpak Extractor) ") + KIVPAK_PACKAGE_VERSION +
                               "\n"
                               "Copyright (c) the Kivpak Extractor developers\n"
                               "License: MIT <https://opensource.org/licenses/MIT>\n"
                               "This program comes with no warranty, to the extent permitted by "
                               "law.\n")
        << spelled;
  }
}

}  // namespace
}  // namespace kivpak::cli
