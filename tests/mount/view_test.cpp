// The view's tree as extraction would leave the members, and the cache's
// bound on its size.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "archive/threads.h"
#include "backup_builder.h"
#include "compress.h"
#include "first_pass.h"
#include "index_cache.h"
#include "temp_dir.h"
#include "view.h"

namespace kivpak::mount {
namespace {

// A member with only a name and a time set; left out, the time is 0. Names use backslashes between
// folders, while the tests look nodes up by paths with slashes.
archiveEntry member(std::string name, std::int64_t mtime = 0) {
  archiveEntry e;
  e.name = std::move(name);
  e.mtime = mtime;
  return e;
}

TEST(viewTreeTest, foldersFilesAndTheLaterOfOneName) {
  const std::vector<archiveEntry> entries{member("index.php", 1), member("wp-content\\a\\x.css", 2),
                                          member("wp-content\\b.txt", 3),
                                          member("wp-content\\a\\x.css", 4), member("gone.txt")};
  // The flags run parallel to entries: the one true value hides entry 4, gone.txt, which then gets
  // no node.
  const Result<viewTree> tree = viewTree::build(entries, {false, false, false, false, true});
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  const viewNode* css = tree.value().find("/wp-content/a/x.css");
  ASSERT_NE(css, nullptr);
  EXPECT_FALSE(css->folder);
  // A node's member is a position in entries. Entries 1 and 3 share this name and the later one
  // wins, so the time is 4 and not 2.
  EXPECT_EQ(css->member, 3u);
  EXPECT_EQ(css->mtime, 4);
  EXPECT_TRUE(tree.value().find("/wp-content/a")->folder);
  EXPECT_EQ(tree.value().root().children.size(), 2u);  // index.php, wp-content
  EXPECT_EQ(tree.value().find("/gone.txt"), nullptr);
  // index.php is a file, so a path that goes on below it finds nothing rather than the file.
  EXPECT_EQ(tree.value().find("/index.php/x"), nullptr);
  EXPECT_EQ(tree.value().find("/nothing"), nullptr);
  // The addresses are compared: "/" must give the tree's own root node, not an equal one.
  EXPECT_EQ(tree.value().find("/"), &tree.value().root());
}

// A folder shows the newest time among the members below it: only those
// shown count, not a member replaced by a later one of its name, nor one
// hidden.
TEST(viewTreeTest, aFolderTakesTheTimeOfItsNewestMemberBelow) {
  const std::vector<archiveEntry> entries{
      member("index.php", 10),           member("wp-content\\a\\x.css", 90),
      member("wp-content\\b.txt", 30),   member("wp-content\\a\\x.css", 20),
      member("wp-content\\c\\gone", 99), member("undated\\y.txt"),
      member("wp-content\\a\\z\\y", 5)};
  // Entry 3 replaces entry 1, so a has the larger of 20 and 5, not 90. Entry 4 is hidden, so
  // wp-content has the larger of 20 and 30, not 99. The root then takes 30 over index.php's 10.
  const Result<viewTree> tree =
      viewTree::build(entries, {false, false, false, false, true, false, false});
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  const struct {
    const char* folder;
    std::int64_t mtime;
  } cases[] = {{"/", 30},
               {"/wp-content", 30},
               {"/wp-content/a", 20},
               {"/wp-content/a/z", 5},
               {"/undated", 0}};
  for (const auto& c : cases) {
    const viewNode* node = tree.value().find(c.folder);
    ASSERT_NE(node, nullptr) << c.folder;
    EXPECT_TRUE(node->folder) << c.folder;
    EXPECT_EQ(node->mtime, c.mtime) << c.folder;
  }
}

TEST(viewTreeTest, aWalkMeetsEachFolderAmongItsSiblingsByName) {
  const std::vector<archiveEntry> entries{member("z.txt"), member("b\\c.txt"), member("a.txt"),
                                          member("b\\a\\x.txt"), member("c.txt")};
  const Result<viewTree> tree = viewTree::build(entries);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  std::vector<std::size_t> members;
  // The walk yields node numbers, which differ from positions in entries, so each is turned into
  // its member before comparing. Folder b is walked in full between a.txt and c.txt, not before or
  // after all the files.
  for (const std::size_t node : tree.value().filesInWalkOrder()) {
    members.push_back(tree.value().node(node).member);
  }
  EXPECT_EQ(members, (std::vector<std::size_t>{2, 3, 1, 4, 0}));  // a.txt b/a/x b/c c z
}

TEST(viewTreeTest, aFileWhereAFolderMustGoIsRefusedEitherWay) {
  // The file comes first here, and second in the next case. In the last one the clash lies two
  // folders above the member that needs it.
  EXPECT_FALSE(viewTree::build({member("a"), member("a\\b.txt")}).ok());
  EXPECT_FALSE(viewTree::build({member("a\\b.txt"), member("a")}).ok());
  EXPECT_FALSE(viewTree::build({member("a\\b"), member("a\\b\\c\\d.txt")}).ok());
}

// A host that gives no more threads: the first pass goes on with those it
// got, down to the caller's own, and learns what it learns on many.
TEST(firstPassTest, threadsTheSystemRefusesAreDoneWithout) {
  fixture::backupBuilder b;
  b.file("", "package.json", R"({"compression": "zlib"})");
  for (int i = 0; i < 9; ++i) {
    // Each member has its own length and letter, from 5000 times a to 5008 times i, so results
    // stored under the wrong member would not compare equal.
    b.file("a", "f" + std::to_string(i) + ".txt",
           fixture::zlibCompress(std::string(5000 + i, static_cast<char>('a' + i))));
  }
  const fixture::tempDir dir;
  const Result<backupFile> backup = backupFile::open(b.writeInto(dir));
  ASSERT_TRUE(backup.ok());
  const Result<archiveInfo> info = analyzeArchive(backup.value());
  ASSERT_TRUE(info.ok()) << info.error().message();
  // The run on one thread is the reference for the index and the windows.
  const Result<firstPass> alone = indexMembers(backup.value(), info.value(), "zlib", 1, {}, {});
  ASSERT_TRUE(alone.ok()) << alone.error().message();
  for (const unsigned refusedFrom : {1u, 2u}) {
    faults::failThreadStartsFrom(refusedFrom);
    const Result<firstPass> short_ = indexMembers(backup.value(), info.value(), "zlib", 4, {}, {});
    // Reset before the assertion, which returns from the test when it fails and would leave later
    // tests without threads.
    faults::failThreadStartsFrom(0);
    ASSERT_TRUE(short_.ok()) << short_.error().message();
    EXPECT_EQ(short_.value().index, alone.value().index);
    EXPECT_EQ(short_.value().windows, alone.value().windows);
  }
}

TEST(indexCacheTest, theLeastRecentlyUsedGoFirst) {
  namespace stdfs = std::filesystem;
  const fixture::tempDir dir;
  const auto now = stdfs::file_time_type::clock::now();
  for (int i = 0; i < 4; ++i) {
    const std::string name = dir.file(std::to_string(i) + ".kivpak-index");
    std::ofstream(name) << std::string(1000, 'x');
    // Set after the stream, a temporary, has closed at the end of its statement; a later write
    // would bring the time back to now. File 0 is ten hours old, file 3 seven.
    stdfs::last_write_time(name, now - std::chrono::hours(10 - i));  // 0 oldest
  }
  std::ofstream(dir.file("other")) << std::string(5000, 'x');  // not the cache's
  const std::string stale = dir.file("9.kivpak-index.tmp-1-2");
  const std::string fresh = dir.file("8.kivpak-index.tmp-1-2");  // being written now
  std::ofstream(stale) << "x";
  std::ofstream(fresh) << "x";
  stdfs::last_write_time(stale, now - std::chrono::hours(2));
  // The four indexes hold 4000 bytes: without 0 they are still 3000, without 1 they are 2000 and
  // fit in 2500, so 2 and 3 stay. The 5000 bytes of the other file must not count, or these would
  // go too. Of the two temporary files, only the one two hours old goes.
  pruneCache(dir.path().string(), 2500);
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_TRUE(stdfs::exists(fresh));
  EXPECT_FALSE(stdfs::exists(dir.file("0.kivpak-index")));
  EXPECT_FALSE(stdfs::exists(dir.file("1.kivpak-index")));
  EXPECT_TRUE(stdfs::exists(dir.file("2.kivpak-index")));
  EXPECT_TRUE(stdfs::exists(dir.file("3.kivpak-index")));
  EXPECT_TRUE(stdfs::exists(dir.file("other")));
}

}  // namespace
}  // namespace kivpak::mount
