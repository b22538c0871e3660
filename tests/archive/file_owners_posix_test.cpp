// A file restored over another takes its permission bits and owner exactly,
// whatever the umask, and is nobody else's on its way; folders a restore by
// root makes belong to the site's user, not to root.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fs/file.h"
#include "temp_dir.h"

namespace kivpak::fs {
namespace {

constexpr std::int64_t kSiteUser = 1234;
constexpr std::int64_t kNobody = 65534;

// Sets the umask for as long as it lives.
class scopedUmask {
 public:
  explicit scopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~scopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

struct made {
  std::uint32_t mode;
  std::int64_t owner;
  std::int64_t group;
};

// The mode and owner of a temporary file made with traits: while it waits
// for its rename (waiting), and once renamed.
std::optional<made> createWith(const fixture::tempDir& dir, const fileTraits& traits,
                               std::optional<made>* waiting = nullptr) {
  const Result<folder> root = folder::open(dir.file(""));
  if (!root.ok()) {
    ADD_FAILURE() << root.error().message();
    return std::nullopt;
  }
  bool taken = false;
  Result<temporaryFile> file =
      temporaryFile::create(root.value(), {}, root.value(), "new.tmp", taken, traits);
  if (!file.ok()) {
    ADD_FAILURE() << file.error().message();
    return std::nullopt;
  }
  EXPECT_FALSE(file.value().write("data"));
  EXPECT_FALSE(file.value().close());
  struct stat st {};
  EXPECT_EQ(::stat(dir.file("new.tmp").c_str(), &st), 0);
  if (waiting != nullptr) {
    *waiting = made{st.st_mode & 07777u, st.st_uid, st.st_gid};
  }
  EXPECT_FALSE(file.value().rename(root.value(), "new"));
  EXPECT_EQ(::stat(dir.file("new").c_str(), &st), 0);
  EXPECT_EQ(::unlink(dir.file("new").c_str()), 0);
  return made{st.st_mode & 07777u, st.st_uid, st.st_gid};
}

struct traitsCase {
  mode_t umask;
  std::optional<std::uint32_t> mode;
  std::uint32_t expected;
};

// The bits a file is given are exact, whatever the umask now; a file without
// bits of its own takes the umask the program started with. Until its
// rename, no one may read it.
TEST(TemporaryFileTraits, ModeIsExactWhateverTheUmask) {
  const traitsCase cases[] = {
      {022, std::nullopt, newFileMode()},
      {077, std::nullopt, newFileMode()},
      {077, 0644, 0644},
      {022, 0777, 0777},
      {077, 0400, 0400},
      {022, 06755, 06755},
  };
  for (const traitsCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "umask " << std::oct << c.umask << ", mode " << (c.mode ? *c.mode : 0));
    const fixture::tempDir dir;
    const scopedUmask mask(c.umask);
    fileTraits traits;
    traits.mode = c.mode;
    std::optional<made> waiting;
    const std::optional<made> m = createWith(dir, traits, &waiting);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mode, c.expected);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->mode, 0200u);
  }
}

// Regression: set-id bits given before the data were cleared by the first
// write, as the system does for a writer that is not root.
TEST(TemporaryFileTraits, SetIdBitsOutliveTheWritesOfAnOrdinaryUser) {
  const fixture::tempDir dir;
  ASSERT_EQ(::chmod(dir.file("").c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(2);
    }
    fileTraits traits;
    traits.mode = 06755;
    const std::optional<made> m = createWith(dir, traits);
    ::_exit(m && m->mode == 06755u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the bits were lost; 2: could not become another user";
}

TEST(TemporaryFileTraits, OwnerBeforeTheSetIdBits) {
  if (!canSetOwners()) {
    GTEST_SKIP() << "only root gives files away";
  }
  const fixture::tempDir dir;
  fileTraits traits;
  traits.mode = 06750;
  traits.owner = kSiteUser;
  traits.group = kSiteUser;
  const std::optional<made> m = createWith(dir, traits);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->owner, kSiteUser);
  EXPECT_EQ(m->group, kSiteUser);
  EXPECT_EQ(m->mode, 06750u);  // a chown after the chmod would have cleared them

  traits = {};
  traits.group = kSiteUser;
  const std::optional<made> groupOnly = createWith(dir, traits);
  ASSERT_TRUE(groupOnly);
  EXPECT_EQ(groupOnly->owner, static_cast<std::int64_t>(::geteuid()));
  EXPECT_EQ(groupOnly->group, kSiteUser);
}

TEST(FolderTableOwners, MadeFoldersTakeTheirParentsOwner) {
  if (!canSetOwners()) {
    GTEST_SKIP() << "only root gives folders away";
  }
  const fixture::tempDir dir;
  ASSERT_EQ(::mkdir(dir.file("site").c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.file("site").c_str(), kSiteUser, kSiteUser), 0);
  const Result<folder> root = folder::open(dir.file(""));
  ASSERT_TRUE(root.ok()) << root.error().message();
  const auto ownerOf = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
    return std::pair<std::int64_t, std::int64_t>(st.st_uid, st.st_gid);
  };
  const std::pair<std::int64_t, std::int64_t> site(kSiteUser, kSiteUser);
  const std::pair<std::int64_t, std::int64_t> mine(::geteuid(), ::getegid());

  folderTable plain(root.value());
  bool metLink = false;
  const std::string asIs[] = {"site", "plain"};
  ASSERT_TRUE(plain.make(asIs, 0, metLink).ok());
  EXPECT_EQ(ownerOf("site/plain"), mine);

  folderTable table(root.value());
  table.giveParentsOwners();
  const std::string deep[] = {"site", "a", "b", "c"};
  const auto made = table.make(deep, 0, metLink);
  ASSERT_TRUE(made.ok()) << made.error().message();
  for (const char* name : {"site/a", "site/a/b", "site/a/b/c"}) {
    EXPECT_EQ(ownerOf(name), site) << name;
  }
  EXPECT_EQ(ownerOf("site"), site);
  EXPECT_EQ(ownerOf(""), mine);  // a folder that was there keeps its owner
}

}  // namespace
}  // namespace kivpak::fs
