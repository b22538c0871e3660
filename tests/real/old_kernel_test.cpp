// The real program as a Linux 3.10 kernel or a strict container runs it:
// every system call newer than 3.10 fails with ENOSYS, or with EPERM as a
// container's filter answers calls it does not know. Each command on the
// packed WordPress tree must give what it gives without the filter: the same
// output, the same files with the same times, modes and owners, links
// planted in the destination still refused, and a mount that serves the
// same tree and unmounts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mount_table.h"
#include "real_program.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::mountedAt;
using fixture::programRun;
using fixture::stateOf;

const std::string kBackup = KIVPAK_WORDPRESS_BACKUP;
const std::string kIndex = "usr/share/wordpress/index.php";

// A tree as extracted; the backup gives its package.json no time, so that
// file has the time it was written.
fixture::treeState treeOf(const std::string& root) {
  fixture::treeState tree = stateOf(root);
  if (auto package = tree.find("package.json"); package != tree.end()) {
    package->second.mtime = 0;
  }
  return tree;
}

void expectSameTree(const fixture::treeState& got, const fixture::treeState& expected) {
  EXPECT_TRUE(got == expected) << fixture::differences(got, expected);
}

class OldKernel : public testing::TestWithParam<const char*> {
 protected:
  // kivpak with args, through the filter or not; dest, where given, reads
  // as DEST in what it printed.
  programRun kivpak(bool filtered, std::vector<std::string> args, const std::string& dest = "") {
    std::vector<std::string> argv{KIVPAK_BINARY};
    if (filtered) {
      argv = {KIVPAK_WITHOUT_NEW_CALLS, GetParam(), KIVPAK_BINARY};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    programRun run =
        fixture::runProgram(argv, dir_.path(), {"XDG_CACHE_HOME=" + dir_.file("cache")});
    for (std::string* text : {&run.out, &run.err}) {
      for (std::size_t at; !dest.empty() && (at = text->find(dest)) != std::string::npos;) {
        text->replace(at, dest.size(), "DEST");
      }
    }
    return run;
  }

  // The same command without and with the filter gives the same output.
  void expectAlike(const std::vector<std::string>& args, const std::string& plainDest = "",
                   const std::string& filteredDest = "") {
    std::vector<std::string> plainArgs = args;
    std::vector<std::string> filteredArgs = args;
    if (!plainDest.empty()) {
      plainArgs.push_back(plainDest);
      filteredArgs.push_back(filteredDest);
    }
    const programRun plain = kivpak(false, plainArgs, plainDest);
    const programRun filtered = kivpak(true, filteredArgs, filteredDest);
    EXPECT_EQ(filtered.status, plain.status) << filtered.err;
    EXPECT_EQ(filtered.out, plain.out);
    EXPECT_EQ(filtered.err, plain.err);
  }

  // An extraction of the whole backup without the filter.
  std::string extracted(const std::string& name) {
    const std::string out = dir_.file(name);
    const programRun run = kivpak(false, {"extract", "--quiet", kBackup, out});
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
  }

  fixture::tempDir dir_;
};

TEST_P(OldKernel, ReadingCommandsPrintTheSame) {
  const std::string tree = extracted("tree");
  std::ofstream(tree + "/" + kIndex, std::ios::app) << "changed";
  fsys::remove_all(tree + "/usr/share/wordpress/wp-admin/css");
  const std::vector<std::vector<std::string>> commands = {
      {"list", kBackup},       {"list", "--json", kBackup},
      {"test", kBackup},       {"cat", kBackup, kIndex, "usr/share/wordpress/wp-login.php"},
      {"diff", kBackup, tree},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    expectAlike(args);
  }
}

// Every mode gives the tree of a plain extraction, which is the same in
// all of them.
TEST_P(OldKernel, ExtractsTheSameTreeInEveryMode) {
  const std::string reference = dir_.file("reference");
  const programRun plain = kivpak(false, {"extract", kBackup, reference}, reference);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const fixture::treeState expected = treeOf(reference);
  ASSERT_GT(expected.size(), 2000u);
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--jobs", "1"}, {"--flush-each", "--jobs", "1"}, {"--flush-each", "--jobs", "4"}};
  int n = 0;
  for (std::vector<std::string> args : modes) {
    const std::string out = dir_.file("mode" + std::to_string(n++));
    SCOPED_TRACE(out);
    args.insert(args.begin(), "extract");
    args.insert(args.end(), {kBackup, out});
    const programRun filtered = kivpak(true, args, out);
    EXPECT_EQ(filtered.status, plain.status) << filtered.err;
    EXPECT_EQ(filtered.out, plain.out);
    EXPECT_EQ(filtered.err, plain.err);
    expectSameTree(treeOf(out), expected);
  }
}

// A live site: files changed, given away and made private, a folder gone.
void alterSite(const std::string& site) {
  const std::string config = site + "/usr/share/wordpress/wp-login.php";
  for (const std::string& changed : {site + "/" + kIndex, config}) {
    std::ofstream(changed, std::ios::app) << "changed";
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
  }
  ASSERT_EQ(::chmod(config.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(config.c_str(), 1234, 1234), 0);
  }
  fsys::remove_all(site + "/usr/share/wordpress/wp-admin/js");
}

TEST_P(OldKernel, RestoresAsWithoutTheFilter) {
  for (const char* when : {"if-changed", "never"}) {
    SCOPED_TRACE(when);
    const std::string plain = extracted(std::string("plain-") + when);
    const std::string filtered = extracted(std::string("filtered-") + when);
    alterSite(plain);
    alterSite(filtered);
    expectAlike({"extract", "--overwrite", when, kBackup}, plain, filtered);
    const fixture::treeState got = treeOf(filtered);
    expectSameTree(got, treeOf(plain));
    if (::geteuid() == 0) {
      EXPECT_EQ(got.at("usr/share/wordpress/wp-login.php").owner, 1234u);
    }
    EXPECT_EQ(got.at("usr/share/wordpress/wp-login.php").mode, 0640u);
  }
}

TEST_P(OldKernel, SalvagesTheSame) {
  const std::string cut = dir_.file("cut.kivpak");
  fsys::copy_file(kBackup, cut);
  fsys::resize_file(cut, fsys::file_size(cut) * 5 / 6);
  expectAlike({"list", "--salvage", cut});
  expectAlike({"extract", "--salvage", cut}, dir_.file("plain"), dir_.file("filtered"));
  const fixture::treeState got = treeOf(dir_.file("filtered"));
  EXPECT_GT(got.size(), 1000u);
  expectSameTree(got, treeOf(dir_.file("plain")));
}

// Links planted in the destination before a restore: one where the backup
// needs a folder refuses it whole, one where it needs a file is replaced;
// neither is ever followed.
TEST_P(OldKernel, PlantedLinksAreStillRefused) {
  struct plantedCase {
    const char* link;
    bool toFolder;
  };
  for (const plantedCase c :
       {plantedCase{"usr/share/wordpress/wp-includes", true}, plantedCase{kIndex.c_str(), false}}) {
    SCOPED_TRACE(c.link);
    const fsys::path outside = dir_.file(std::string("outside-") + (c.toFolder ? "d" : "f"));
    fsys::create_directories(outside);
    std::ofstream(outside / "victim.php") << "victim";
    std::vector<std::string> sites;
    for (const char* name : {"plain", "filtered"}) {
      const std::string site = extracted(std::string(name) + (c.toFolder ? "-d" : "-f"));
      fsys::remove_all(site + "/" + c.link);
      fsys::create_symlink(c.toFolder ? outside : outside / "victim.php", site + "/" + c.link);
      sites.push_back(site);
    }
    const fixture::treeState before = stateOf(outside);
    expectAlike({"extract", "--overwrite", "always", kBackup}, sites[0], sites[1]);
    EXPECT_TRUE(stateOf(outside) == before);
    expectSameTree(treeOf(sites[1]), treeOf(sites[0]));
  }
}

TEST_P(OldKernel, MountsServesAndUnmounts) {
  ASSERT_EQ(::access("/dev/fuse", R_OK | W_OK), 0) << "mounting needs /dev/fuse";
  const fixture::treeState expected = treeOf(extracted("reference"));
  const std::string mountPoint = dir_.file("mnt");
  fsys::create_directory(mountPoint);
  const programRun mounted = kivpak(true, {"mount", kBackup, mountPoint});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  const fixture::treeState served = treeOf(mountPoint);
  const programRun unmounted = kivpak(true, {"unmount", mountPoint});
  if (unmounted.status != 0) {
    // Not left mounted for the next test, whatever happened.
    (void)fixture::runProgram({"fusermount3", "-u", "-z", mountPoint}, dir_.path());
  }
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_FALSE(mountedAt(mountPoint));
  // A view's bits and owners are its own; names, kinds, bytes and times are
  // the backup's.
  ASSERT_EQ(served.size(), expected.size());
  for (const auto& [path, state] : served) {
    const auto& want = expected.at(path);
    EXPECT_EQ(state.kind, want.kind) << path;
    EXPECT_EQ(state.content, want.content) << path;
    EXPECT_EQ(state.mtime, want.mtime) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Filter, OldKernel, testing::Values("ENOSYS", "EPERM"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
}  // namespace kivpak
