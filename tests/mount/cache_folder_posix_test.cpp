// Where the real program keeps its index: a folder made only under a cache
// base that exists, never in a home that is missing or another user's (as
// when sudo keeps HOME). Without one the view is mounted all the same, and
// the program says once why it has no cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mount_fixture.h"

namespace kivpak {
namespace {

namespace stdfs = std::filesystem;
using fixture::backupBuilder;
using fixture::mountTest;
using fixture::packageJson;
using fixture::runCommand;

constexpr uid_t kNobody = 65534;
constexpr std::string_view kNoCache = "kivpak: no index cache: ";

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

bool privateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 &&
         st.st_uid == ::geteuid();
}

TEST_F(mountTest, theCacheFolderIsMadeOnlyUnderACacheBaseThatExists) {
  const std::string path = backup(
      backupBuilder().file("", "package.json", packageJson("none")).file("", "a.txt", "text"));
  const std::string own = dir_.file("own-home");
  const std::string missing = dir_.file("missing-home");
  const std::string theirs = dir_.file("their-home");
  stdfs::create_directory(own);
  stdfs::create_directory(theirs);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  }
  struct place {
    const char* name;
    std::optional<std::string> home;  // nothing: unset
    std::optional<std::string> xdg;
    // The index folder made, where the view has a cache.
    std::optional<std::string> cache;
    // Paths that must not have been made.
    std::vector<std::string> untouched;
  };
  const std::string ownCache = own + "/.cache";
  const std::string missingCache = dir_.file("missing-cache");
  const place cases[] = {
      {"a home of one's own", own, {}, ownCache + "/kivpak", {}},
      {"a relative XDG_CACHE_HOME, which is ignored",
       own,
       "relative-cache",
       ownCache + "/kivpak",
       {dir_.file("relative-cache")}},
      {"an XDG_CACHE_HOME that does not exist", own, missingCache, {}, {missingCache}},
      {"a HOME that does not exist", missing, {}, {}, {missing}},
      {"a HOME of another user", theirs, {}, {}, {theirs + "/.cache"}},
      {"neither set", {}, {}, {}, {}},
  };
  for (const place& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home == theirs && !root) {
      continue;  // only root can give a folder to another user
    }
    std::error_code ec;
    stdfs::remove_all(ownCache, ec);
    std::string env = "env -u HOME -u XDG_CACHE_HOME";
    if (c.home) {
      env += " HOME='" + *c.home + "'";
    }
    if (c.xdg) {
      env += " XDG_CACHE_HOME='" + *c.xdg + "'";
    }
    // From the test's folder: a relative base would be made there.
    const fixture::commandRun mounted =
        runCommand("cd '" + dir_.path().string() + "' && " + env +
                   " timeout 60 " KIVPAK_BINARY " mount '" + path + "' '" + mountPoint_ + "' 2>&1");
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_EQ(stdfs::file_size(mountPoint_ + "/a.txt", ec), 4u);
    ASSERT_EQ(kivpak("unmount '" + mountPoint_ + "'").status, 0);
    if (c.cache) {
      EXPECT_EQ(mounted.output, "");
      EXPECT_TRUE(privateFolder(ownCache));
      EXPECT_TRUE(privateFolder(*c.cache));
      EXPECT_FALSE(stdfs::is_empty(*c.cache, ec));  // the index
    } else {
      EXPECT_EQ(mounted.output.rfind(kNoCache, 0), 0u) << mounted.output;
      EXPECT_EQ(count(mounted.output, kNoCache), 1u) << mounted.output;
      EXPECT_EQ(count(mounted.output, "\n"), 1u) << mounted.output;
      EXPECT_FALSE(stdfs::exists(ownCache)) << mounted.output;
    }
    for (const std::string& made : c.untouched) {
      EXPECT_FALSE(stdfs::exists(made)) << made;
    }
  }
}

}  // namespace
}  // namespace kivpak
