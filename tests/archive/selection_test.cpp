/*
 * Checks how patterns choose members of an archive and how members are looked up by exact path. A
 * table runs patternMatches on one pattern and one path at a time. The tests after it build a
 * small archiveInfo in memory with infoOf, so no backup file is needed. selectMembers narrows that
 * object in place, while findMembers leaves it alone and returns pointers into its entries. Stored
 * names use backslashes, yet patterns and lookups may be written with either slash.
 */
#include "archive/selection.h"

#include <gtest/gtest.h>

namespace kivpak {
namespace {

TEST(PatternMatches, Table) {
  struct matchCase {
    const char* pattern;
    const char* path;
    bool ignoreCase;
    bool matches;
  };
  const matchCase cases[] = {
      // Plain names, and a folder selecting what is below it.
      {"index.php", "index.php", false, true},
      {"index.php", "index.phpx", false, false},
      {"wp-content", "wp-content/themes/a/style.css", false, true},
      {"wp-content/", "wp-content/x", false, true},
      {"./wp-content//themes", "wp-content/themes/x", false, true},
      {"wp-content\\themes", "wp-content/themes/x", false, true},
      {"wp-content/themes", "wp-content/themes2/x", false, false},
      {"themes", "wp-content/themes/x", false, false},
      {".", "anything/at/all", false, true},
      // "*" and "?" stay within one folder name.
      {"*.php", "index.php", false, true},
      {"*.php", "wp-admin/index.php", false, false},
      {"*/index.php", "wp-admin/index.php", false, true},
      {"*", "a/b/c", false, true},
      {"wp-*/*.css", "wp-admin/css/a.css", false, false},
      {"wp-*/*/*.css", "wp-admin/css/a.css", false, true},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a?c", "a/c", false, false},
      {"?", "\xC3\xA9", false, true},  // one character, two bytes
      {"?", "\xFF", false, true},      // one invalid byte counts as one
      {"*a*b*c", "xaxbxbxc", false, true},
      {"*a*b*c", "xaxbxbx", false, false},
      // "**" spans any number of folders, none included.
      {"**/*.css", "a.css", false, true},
      {"**/*.css", "wp-admin/css/colors/a.css", false, true},
      {"wp-admin/**/a.css", "wp-admin/a.css", false, true},
      {"wp-admin/**/a.css", "wp-admin/x/y/a.css", false, true},
      {"wp-admin/**/a.css", "wp-includes/x/a.css", false, false},
      {"**/**/z", "a/b/z", false, true},
      {"a**b", "axxb", false, true},  // not a whole element: as "*"
      {"a**b", "ax/xb", false, false},
      // Classes.
      {"[abc].txt", "b.txt", false, true},
      {"[abc].txt", "d.txt", false, false},
      {"[!abc].txt", "d.txt", false, true},
      {"[^abc].txt", "a.txt", false, false},
      {"[a-c]", "b", false, true},
      {"[a-c]", "d", false, false},
      {"[]]", "]", false, true},
      {"[a-]", "-", false, true},
      {"[*]", "*", false, true},
      {"[*]", "x", false, false},
      {"[abc", "[abc", false, true},  // no closing bracket: literal
      {"[\xC3\xA9]", "\xC3\xA9", false, true},
      // Case.
      {"README", "readme", false, false},
      {"README", "readme", true, true},
      {"wp-content/THEMES", "wp-content/themes/x", true, true},
      {"[A-C]*", "beta", true, true},
      {"[a-c]*", "Beta", true, true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true, true},  // ÉTÉ, été
      {"\xFF", "\xFE", true, false},
  };
  for (const matchCase& c : cases) {
    // The message repeats pattern, path and case mode, since one failing row is otherwise hard to
    // find in the loop.
    EXPECT_EQ(patternMatches(c.pattern, c.path, c.ignoreCase), c.matches)
        << '"' << c.pattern << "\" against \"" << c.path << '"'
        << (c.ignoreCase ? " ignoring case" : "");
  }
}

// Each entry is 10 bytes long and follows the one before, starting at offset 100: three names give
// offsets 100, 110 and 120 and a total of 30. The tests count on these sizes.
archiveInfo infoOf(std::initializer_list<const char*> names) {
  archiveInfo info;
  std::int64_t offset = 100;
  for (const char* name : names) {
    info.entries.push_back({name, offset, 10, 0, ""});
    offset += 10;
    info.bytes += 10;
  }
  info.compression = "zlib";
  return info;
}

TEST(SelectMembers, KeepsArchiveOrderAndTheirBytes) {
  archiveInfo info = infoOf({"index.php", "wp-content\\a.css", "wp-content\\b.js", "x.css"});
  // "*.css" matches only x.css, as "*" does not cross a folder; "wp-content" brings in both files
  // below it. The result still follows the archive's order, not that of the patterns.
  const std::string patterns[] = {"*.css", "wp-content"};  // overlap: each member once
  std::vector<archiveEntry> passedOver;
  const Error e = selectMembers(info, patterns, false, &passedOver);
  ASSERT_FALSE(e) << e.message();
  std::vector<std::string> names;
  for (const archiveEntry& entry : info.entries) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"wp-content\\a.css", "wp-content\\b.js", "x.css"}));
  // The total is reduced with the entries: three of the four members at 10 bytes each.
  EXPECT_EQ(info.bytes, 30);
  EXPECT_EQ(info.compression, "zlib");
  ASSERT_EQ(passedOver.size(), 1u);
  EXPECT_EQ(passedOver[0].name, "index.php");
}

TEST(SelectMembers, APatternThatMatchesNothingNamesItself) {
  archiveInfo info = infoOf({"a.txt"});
  const std::string patterns[] = {"*.txt", "*.php", "*.css"};
  const Error e = selectMembers(info, patterns, false);
  // "*.txt" matches, so the first pattern without a match is "*.php". The error names that one
  // alone, although "*.css" matches nothing either.
  EXPECT_EQ(e.message(), "no member matches: *.php");
  EXPECT_EQ(info.entries.size(), 1u);
}

TEST(FindMembers, TheLastOfAPathInTheOrderAsked) {
  const archiveInfo info = infoOf({"d\\a.txt", "b.txt", "d\\a.txt"});
  // The path d\a.txt is stored twice, at 0 and 2, and the later one wins. Asking for it in both
  // spellings gives the same entry twice, so results pair up with names by position.
  const std::string names[] = {"b.txt", "d/a.txt", "d\\a.txt"};
  const Result<std::vector<const archiveEntry*>> found = findMembers(info, names);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found.value(), (std::vector<const archiveEntry*>{&info.entries[1], &info.entries[2],
                                                             &info.entries[2]}));

  // Lookup minds the case: "D/a.txt" does not find d\a.txt, and the one missing name fails the
  // whole call.
  const std::string missing[] = {"b.txt", "D/a.txt"};
  const Result<std::vector<const archiveEntry*>> notFound = findMembers(info, missing);
  ASSERT_FALSE(notFound.ok());
  EXPECT_EQ(notFound.error().message(), "no such member: D/a.txt");
}

}  // namespace
}  // namespace kivpak
