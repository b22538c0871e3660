// The static program alone in an empty root: no /usr, /lib or /etc, only
// itself, the backups, a writable /tmp and /dev/null, as on a server that
// has nothing it could need. Each command gives what it gives on this
// system, and extracts the same files. Built for another processor, it runs
// under the emulator (static too, and in the root with it), and gives what
// the native build's program gives here.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "real_program.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::programRun;

// The emulator that runs the program under test, where it is built for
// another processor; else empty.
const std::string kEmulator = KIVPAK_EMULATOR;

// What gives the results to compare with: the native build's program where
// this one is emulated and that one is built, else this one.
std::vector<std::string> reference() {
  const std::string native = KIVPAK_REFERENCE;
  if (!native.empty() && fsys::exists(native)) {
    return {native};
  }
  if (!kEmulator.empty()) {
    return {kEmulator, KIVPAK_BINARY};
  }
  return {KIVPAK_BINARY};
}

class EmptyRoot : public testing::Test {
 protected:
  void SetUp() override {
    fsys::create_directory(inside_);
    fsys::copy_file(KIVPAK_WORDPRESS_BACKUP, cut_);
    fsys::resize_file(cut_, fsys::file_size(cut_) * 5 / 6);
  }

  // kivpak with args (BACKUP, CUT and OUT standing for the backup, a copy
  // cut short and an output folder) run here, and in the empty root; OUT
  // reads as OUT in what each printed.
  std::pair<programRun, programRun> both(const std::vector<std::string>& args,
                                         const std::string& out) {
    const auto run = [&](bool empty) {
      const std::string dest = empty ? "/tmp/" + out : dir_.file(out);
      std::vector<std::string> argv{"env", "-i", "HOME=" + (empty ? "/tmp" : dir_.file(""))};
      if (!empty) {
        const std::vector<std::string> here = reference();
        argv.insert(argv.end(), here.begin(), here.end());
      } else {
        argv = {"bwrap",
                "--unshare-all",
                "--die-with-parent",
                "--clearenv",
                "--setenv",
                "HOME",
                "/tmp",
                "--ro-bind",
                KIVPAK_BINARY,
                "/kivpak",
                "--ro-bind",
                KIVPAK_WORDPRESS_BACKUP,
                "/backup/site.kivpak",
                "--ro-bind",
                cut_,
                "/backup/cut.kivpak",
                "--bind",
                inside_,
                "/tmp",
                "--dev-bind",
                "/dev/null",
                "/dev/null",
                "--chdir",
                "/tmp"};
        if (!kEmulator.empty()) {
          argv.insert(argv.end(), {"--ro-bind", kEmulator, "/emulator", "/emulator"});
        }
        argv.push_back("/kivpak");
      }
      for (const std::string& arg : args) {
        argv.push_back(arg == "BACKUP" ? (empty ? "/backup/site.kivpak" : KIVPAK_WORDPRESS_BACKUP)
                       : arg == "CUT"  ? (empty ? "/backup/cut.kivpak" : cut_)
                       : arg == "OUT"  ? dest
                                       : arg);
      }
      programRun ran = fixture::runProgram(argv, dir_.path());
      for (std::string* text : {&ran.out, &ran.err}) {
        for (std::size_t at; (at = text->find(dest)) != std::string::npos;) {
          text->replace(at, dest.size(), "OUT");
        }
      }
      return ran;
    };
    return {run(false), run(true)};
  }

  fixture::tempDir dir_;
  const std::string inside_ = dir_.file("inside");  // the empty root's /tmp
  const std::string cut_ = dir_.file("cut.kivpak");
};

TEST_F(EmptyRoot, EveryCommandWorksAsHere) {
  // A tree to compare with: the backup's, one file changed.
  for (const std::string& site : {inside_ + "/site", dir_.file("site")}) {
    std::vector<std::string> argv = reference();
    argv.insert(argv.end(), {"extract", "--quiet", KIVPAK_WORDPRESS_BACKUP, site});
    const programRun made = fixture::runProgram(argv, dir_.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string changed = site + "/usr/share/wordpress/index.php";
    fsys::resize_file(changed, 10);
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
  }
  struct command {
    std::vector<std::string> args;
    std::string out;  // the folder it writes, compared too
  };
  const std::vector<command> commands = {
      {{"list", "BACKUP"}, ""},
      {{"test", "BACKUP"}, ""},
      {{"cat", "BACKUP", "usr/share/wordpress/wp-login.php"}, ""},
      {{"extract", "BACKUP", "OUT"}, "extracted"},
      {{"diff", "BACKUP", "OUT"}, "site"},
      {{"extract", "--salvage", "CUT", "OUT"}, "salvaged"},
  };
  for (const command& c : commands) {
    SCOPED_TRACE(c.args[0] + " " + c.out);
    const auto [here, empty] = both(c.args, c.out);
    EXPECT_EQ(empty.status, here.status) << empty.err;
    EXPECT_EQ(empty.out, here.out);
    EXPECT_EQ(empty.err, here.err);
    if (!c.out.empty()) {
      const fixture::treeState got = fixture::stateOf(inside_ + "/" + c.out);
      const fixture::treeState expected = fixture::stateOf(dir_.file(c.out));
      EXPECT_GT(got.size(), 1000u);
      for (const auto& [path, state] : expected) {
        // The backup gives its package.json no time: it has its writing's.
        const auto found = got.find(path);
        ASSERT_NE(found, got.end()) << path;
        EXPECT_EQ(found->second.content, state.content) << path;
        EXPECT_EQ(found->second.mode, state.mode) << path;
        EXPECT_TRUE(path == "package.json" || found->second.mtime == state.mtime) << path;
      }
      EXPECT_EQ(got.size(), expected.size());
    }
  }
}

}  // namespace
}  // namespace kivpak
