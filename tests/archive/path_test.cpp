/*
 * Pins the path functions under Windows and POSIX rules with tables and single expectations. The
 * style is an argument of each call, so both sets of rules are tested on whatever platform runs
 * the tests, and none of the paths has to exist. Roots (a drive, a share, a single slash) supply
 * many of the edge cases, because cleaning, splitting and relating paths must stop there.
 */
#include "archive/path.h"

#include <gtest/gtest.h>

namespace kivpak {
namespace {

struct pathCase {
  std::string in;
  std::string out;
};

// A ".." directly under a root is dropped, so C:\..\a gives C:\a, while a relative path keeps
// those it cannot resolve: a\..\..\b gives ..\b.
TEST(Path, CleanWindows) {
  const pathCase cases[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:/a//b/./c/", "C:\\a\\b\\c"},
      {"C:\\..\\a", "C:\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
      {"\\\\srv\\share\\x\\..", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"D:\\", "D:\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
  };
  for (const pathCase& c : cases) {
    EXPECT_EQ(cleanPath(c.in, pathStyle::windows), c.out) << c.in;
  }
}

TEST(Path, CleanPosixKeepsBackslashesAsNameCharacters) {
  const pathCase cases[] = {
      {"/a/b/../c", "/a/c"}, {"a//b/./", "a/b"}, {"/../a", "/a"}, {"a\\b", "a\\b"}, {"", "."},
  };
  for (const pathCase& c : cases) {
    EXPECT_EQ(cleanPath(c.in, pathStyle::posix), c.out) << c.in;
  }
}

TEST(Path, ParentAndBase) {
  EXPECT_EQ(parentPath("C:\\Backups\\Site.kivpak", pathStyle::windows), "C:\\Backups");
  EXPECT_EQ(parentPath("D:\\site.kivpak", pathStyle::windows), "D:\\");
  EXPECT_EQ(parentPath("\\\\srv\\share\\x.kivpak", pathStyle::windows), "\\\\srv\\share\\");
  EXPECT_EQ(parentPath("x.kivpak", pathStyle::windows), ".");
  EXPECT_EQ(parentPath("/srv/b/x.kivpak", pathStyle::posix), "/srv/b");
  EXPECT_EQ(parentPath("/x.kivpak", pathStyle::posix), "/");
  EXPECT_EQ(baseName("C:\\Backups\\Site.kivpak", pathStyle::windows), "Site.kivpak");
  EXPECT_EQ(baseName("C:/a/b/", pathStyle::windows), "b");
  EXPECT_EQ(baseName("/srv/x\\y", pathStyle::posix), "x\\y");
}

TEST(Path, AbsoluteAndJoin) {
  EXPECT_TRUE(isAbsolutePath("C:\\a", pathStyle::windows));
  EXPECT_TRUE(isAbsolutePath("\\\\srv\\share\\a", pathStyle::windows));
  // C:a starts at the current folder of drive C and \a at the root of the current drive, so
  // neither is absolute.
  EXPECT_FALSE(isAbsolutePath("C:a", pathStyle::windows));
  EXPECT_FALSE(isAbsolutePath("\\a", pathStyle::windows));
  EXPECT_FALSE(isAbsolutePath("..\\a", pathStyle::windows));
  EXPECT_TRUE(isAbsolutePath("/a", pathStyle::posix));
  EXPECT_FALSE(isAbsolutePath("a/b", pathStyle::posix));
  EXPECT_EQ(joinPath("C:\\out", "wp\\a.php", pathStyle::windows), "C:\\out\\wp\\a.php");
  // A separator added here would turn a path relative to the drive's current folder into one at
  // its root.
  EXPECT_EQ(joinPath("C:", "x", pathStyle::windows), "C:x");
  EXPECT_EQ(joinPath("/out/", "wp/a.php", pathStyle::posix), "/out/wp/a.php");
}

struct relativeCase {
  std::string base;
  std::string target;
  // Empty where no relative path exists, such as between two drives or from an absolute path to a
  // relative one.
  std::optional<std::string> relative;
};

TEST(Path, Relative) {
  const relativeCase windows[] = {
      {"C:\\out", "C:\\out\\a\\b", "a\\b"},
      {"C:\\out", "c:\\OUT\\a", "a"},
      {"C:\\out", "C:\\out", "."},
      {"C:\\out", "C:\\other\\a", "..\\other\\a"},
      {"C:\\out", "C:\\", ".."},
      {"C:\\out", "D:\\out\\a", std::nullopt},
      {"C:\\out", "out\\a", std::nullopt},
      // A share's root with and without its separator once walked forever.
      {"\\\\server\\share", "\\\\server\\share\\", "."},
      {"\\\\server\\share\\", "\\\\server\\share", "."},
      {"\\\\server\\share", "\\\\server\\share\\a", "a"},
  };
  for (const relativeCase& c : windows) {
    EXPECT_EQ(relativePath(c.base, c.target, pathStyle::windows), c.relative) << c.target;
  }
  // Case counts here, so /OUT is a sibling of /out. From ".." to "a" the way leads through the
  // current folder, whose name the text does not give.
  const relativeCase posix[] = {
      {"/out", "/out/a/b", "a/b"}, {"/out", "/OUT/a", "../OUT/a"}, {"/out", "/", ".."},
      {"/out", "a", std::nullopt}, {"..", "a", std::nullopt},
  };
  for (const relativeCase& c : posix) {
    EXPECT_EQ(relativePath(c.base, c.target, pathStyle::posix), c.relative) << c.target;
  }
}

}  // namespace
}  // namespace kivpak
