// The real program as a user who is neither root nor the owner of the site:
// a restore refuses before writing what would change owner, unless told
// that the files may become its own, and a comparison names what it cannot
// read once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup_builder.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

constexpr uid_t kSiteUser = 1234;
constexpr uid_t kNobody = 65534;

struct ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::string contentsOf(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs kivpak as nobody, in the groups given ("" for none), through setpriv.
ran runAsNobody(const fixture::tempDir& dir, const std::string& groups,
                std::vector<std::string> args) {
  std::vector<std::string> all = {"setpriv", "--reuid=65534", "--regid=65534"};
  all.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  all.push_back(KIVPAK_BINARY);
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = dir.file("stdout");
  const std::string err = dir.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (std::string& arg : all) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execvp("setpriv", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentsOf(out), contentsOf(err)};
}

class AnotherUser : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "becoming another user needs root";
    }
    fsys::permissions(dir_.path(), fsys::perms::all);
    backup_ = fixture::backupBuilder()
                  .file("", "index.php", "<?php new", 1700000000)
                  .file("", "wp-config.php", "<?php new secrets", 1700000000)
                  .writeInto(dir_);
    fsys::permissions(backup_, fsys::perms::owner_read | fsys::perms::others_read);
    fsys::create_directories(site());
    fsys::permissions(site(), fsys::perms::all);  // nobody may write into it
  }
  fsys::path site() const { return dir_.path() / "site"; }
  void siteFile(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
    const fsys::path path = site() / name;
    std::ofstream(path) << "<?php old";
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  struct stat statOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat((site() / name).c_str(), &st), 0);
    return st;
  }

  fixture::tempDir dir_;
  std::string backup_;
};

// Regression: a replaced wp-config.php silently became the restoring user's,
// and the web server's user could no longer read it.
TEST_F(AnotherUser, AFileOfAnotherOwnerIsRefusedInThePlan) {
  siteFile("index.php", kSiteUser, kSiteUser, 0644);
  siteFile("wp-config.php", kSiteUser, kSiteUser, 0640);
  const std::string refusal =
      "kivpak: 2 files owned by 1234:1234 (first: index.php) would become nobody:nogroup; run as "
      "root or as their owner, or add --no-same-owner to accept that\n";
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "restore");
    std::vector<std::string> args = {"extract", "--overwrite", "always", backup_, site().string()};
    if (dryRun) {
      args.insert(args.begin() + 1, "--dry-run");
    }
    const ran r = runAsNobody(dir_, "", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
    EXPECT_EQ(contentsOf(site() / "wp-config.php"), "<?php old");
    EXPECT_EQ(statOf("wp-config.php").st_uid, kSiteUser);
  }

  const ran accepted = runAsNobody(
      dir_, "", {"extract", "--overwrite", "always", "--no-same-owner", backup_, site().string()});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_NE(accepted.out.find("2 of them became yours"), std::string::npos) << accepted.out;
  EXPECT_EQ(contentsOf(site() / "wp-config.php"), "<?php new secrets");
  EXPECT_EQ(statOf("wp-config.php").st_uid, kNobody);
  EXPECT_EQ(statOf("wp-config.php").st_mode & 07777, 0640u);
}

// Its owner restoring keeps the group it is a member of; without that group
// the file would change hands.
TEST_F(AnotherUser, AGroupTheUserIsAMemberOfIsKept) {
  siteFile("index.php", kNobody, kSiteUser, 0640);
  siteFile("wp-config.php", kNobody, kSiteUser, 0640);
  const ran outside = runAsNobody(
      dir_, "", {"extract", "--overwrite", "always", backup_, site().string(), "wp-config.php"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "kivpak: 1 file owned by nobody:1234 (wp-config.php) would become nobody:nogroup; run "
            "as root or as its owner, or add --no-same-owner to accept that\n");

  const ran member =
      runAsNobody(dir_, "1234", {"extract", "--overwrite", "always", backup_, site().string()});
  EXPECT_EQ(member.status, 0) << member.err;
  EXPECT_EQ(contentsOf(site() / "wp-config.php"), "<?php new secrets");
  EXPECT_EQ(statOf("wp-config.php").st_uid, kNobody);
  EXPECT_EQ(statOf("wp-config.php").st_gid, kSiteUser);
}

// Regression: a folder it could not read was named once for every member
// below it.
TEST_F(AnotherUser, DiffNamesAFolderItCannotReadOnce) {
  const std::string backup = fixture::backupBuilder()
                                 .file("secret", "a.txt", "a", 1700000000)
                                 .file("secret", "b.txt", "b", 1700000000)
                                 .file("secret", "c.txt", "c", 1700000000)
                                 .writeInto(dir_, "secret.kivpak");
  fsys::permissions(backup, fsys::perms::owner_read | fsys::perms::others_read);
  fsys::create_directories(site() / "secret");
  ASSERT_EQ(chown((site() / "secret").c_str(), kSiteUser, kSiteUser), 0);
  ASSERT_EQ(chmod((site() / "secret").c_str(), 0700), 0);
  const ran r = runAsNobody(dir_, "", {"diff", "--extra", backup, site().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kivpak: open " + (site() / "secret").string() + ": Permission denied\n");
}

}  // namespace
}  // namespace kivpak
