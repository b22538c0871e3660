/*
 * Restores small backups into a temporary folder and compares what is left there, file by file,
 * with what the overwrite rules promise. A test first describes its backup in backup_, then calls
 * fresh(), which makes a new folder and writes and scans the backup in it, and then puts the
 * site's old files below out(). Only after that can preview() and restore() run, since both read
 * the path and the scan that fresh() left in the fixture. Where a test calls both, the dry run's
 * answer is held against the same expectation as the real run. Each test runs once per mode, and
 * the expected results do not depend on the mode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "archive/extract.h"
#include "archive/path.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "site_files.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

constexpr std::int64_t kTime = 1700000000;
// 19 bytes long; the other contents used below, "edited\n" with 7 and "short" with 5, therefore
// differ from it in size too.
const std::string kBytes = "the backup's bytes\n";

using fixture::readFile;
using fixture::timeOf;
using fixture::writeFile;

// Every mode must leave what one member at a time leaves.
struct mode {
  // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores.
  const char* name;
  bool grouped;
  // Used for the restore and for the dry run alike.
  unsigned jobs;
};
// By its name in test names and failure messages, not as a dump of bytes.
void PrintTo(const mode& m, std::ostream* out) {
  *out << m.name;
}

// Holds one backup and one site at a time. path_ and info_ belong to the folder in dir_ and go
// stale when it is replaced, which is why fresh() renews all three together.
class Restore : public testing::TestWithParam<mode> {
 protected:
  // The fixture does not create this folder: a test that needs something there makes it, and
  // otherwise the restore does.
  fsys::path out() const { return dir_->path() / "out"; }

  // Scans the backup; the restores below read it.
  void use(const backupBuilder& backup) {
    path_ = backup.writeInto(*dir_);
    Result<archiveInfo> scanned = analyzeArchive(path_);
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
  }
  // Returns the result unchecked, because some tests expect an error. The site is left as the run
  // left it, so a second call restores over the first one's files.
  extractResult restore(restoreRules rules) {
    extractOptions options;
    options.groupCommits = GetParam().grouped;
    options.jobs = GetParam().jobs;
    options.overwrite = rules;
    return extractArchive({}, path_, pathText(out()), &info_, {}, steadyNanoseconds, options);
  }
  restorePreview preview(restoreRules rules) {
    const Result<backupFile> backup = backupFile::open(path_);
    // EXPECT and not ASSERT, which can only be used in a function that returns void.
    EXPECT_TRUE(backup.ok());
    return previewRestore({}, backup.value(), pathText(out()), info_, &rules, GetParam().jobs, {});
  }
  static std::string pathText(const fsys::path& p) {
    // u8string gives UTF-8 on every platform, unlike string(), which on Windows uses the narrow
    // code page. Its char8_t elements do not convert to std::string as a whole, hence the copy by
    // iterators.
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  }
  void fresh() {
    // The new folder is made before the old one is let go. From here until use() has run, path_
    // still names a file in the old folder.
    dir_ = std::make_unique<fixture::tempDir>();
    ASSERT_NO_FATAL_FAILURE(use(backup_));
  }

  // Survives fresh(), so one description can serve many clean sites; a test that needs another
  // backup assigns a new builder first.
  backupBuilder backup_;
  std::unique_ptr<fixture::tempDir> dir_ = std::make_unique<fixture::tempDir>();
  std::string path_;
  archiveInfo info_;
};

INSTANTIATE_TEST_SUITE_P(Modes, Restore,
                         testing::Values(mode{"flushEach", false, 1}, mode{"grouped", true, 1},
                                         mode{"grouped4Jobs", true, 4}),
                         [](const testing::TestParamInfo<mode>& param) {
                           // The mode's name closes the full test name, as in
                           // Modes/Restore.OnlyTheLastMemberOfANameDecides/grouped.
                           return std::string(param.param.name);
                         });

// What a restore may do with a file: write the member over it (W), keep it
// as it was (K), or find it matching and leave its bytes (U).
struct stateCase {
  const char* name;
  std::function<void(const fsys::path&)> make;  // empty: nothing there
  // By policy: never, if-changed, if-changed by content, if-newer, always.
  const char* expected;
};

// The order must match the letters in stateCase::expected, which are looked up by the same index:
// "KUWKW"[2] is W, the answer for if-changed by content.
const restoreRules kPolicies[] = {
    {overwriteWhen::never, compareBy::quick},       {overwriteWhen::ifChanged, compareBy::quick},
    {overwriteWhen::ifChanged, compareBy::content}, {overwriteWhen::ifNewer, compareBy::quick},
    {overwriteWhen::always, compareBy::quick},
};

// Runs each state of f.txt against each policy on a clean site, first as a dry run and then for
// real. other.txt has nothing in its way and must be created whatever happens to f.txt.
TEST_P(Restore, EachPolicyOverWhatIsAtTheName) {
  backup_.file("", "f.txt", kBytes, kTime).file("", "other.txt", "other", kTime);
  const std::string sameSize(kBytes.size(), 'x');
  // Equal times count as not older, so if-newer keeps "same". In "sameBytesOlderTime" the quick
  // check sees only the time and writes (W), while the comparison by content finds equal bytes
  // (U).
  const stateCase cases[] = {
      {"missing", {}, "WWWWW"},
      {"same", [](const fsys::path& p) { writeFile(p, kBytes, kTime); }, "KUUKW"},
      // The quick check cannot tell these bytes from the member's.
      {"otherBytesSameSizeAndTime", [&](const fsys::path& p) { writeFile(p, sameSize, kTime); },
       "KUWKW"},
      {"otherSize", [](const fsys::path& p) { writeFile(p, "short", kTime); }, "KWWKW"},
      {"sameBytesOlderTime", [](const fsys::path& p) { writeFile(p, kBytes, kTime - 100); },
       "KWUWW"},
      {"newerEdit", [](const fsys::path& p) { writeFile(p, "edited\n", kTime + 100); }, "KWWKW"},
      {"olderEdit", [](const fsys::path& p) { writeFile(p, "edited\n", kTime - 100); }, "KWWWW"},
  };
  for (const stateCase& c : cases) {
    for (std::size_t policy = 0; policy < std::size(kPolicies); ++policy) {
      SCOPED_TRACE(std::string(c.name) + ", policy " + std::to_string(policy));
      // A restore changes the site, so each pair of state and policy needs a new one.
      ASSERT_NO_FATAL_FAILURE(fresh());
      const fsys::path f = out() / "f.txt";
      fsys::create_directories(out());
      std::string before;
      std::int64_t beforeTime = 0;
      // An empty std::function tests as false; that is the "missing" case, where before stays
      // empty and beforeTime 0.
      if (c.make) {
        c.make(f);
        before = readFile(f);
        beforeTime = timeOf(f);
        // A second name for the file: still the same file afterwards only
        // where nothing was written over it.
        fsys::create_hard_link(f, out() / "f.keep");
      }
      const char expected = c.expected[policy];
      const restorePreview planned = preview(kPolicies[policy]);
      ASSERT_FALSE(planned.error) << planned.error.message();
      // The names come in the backup's order, so names[0] is f.txt and names[1] is other.txt.
      ASSERT_EQ(planned.names.size(), 2u);
      // W has two words in the plan: "replace" where the case made a file, "new" where it did not.
      const std::string_view word = expected == 'K'   ? "keep"
                                    : expected == 'U' ? "unchanged"
                                    : c.make          ? "replace"
                                                      : "new";
      EXPECT_EQ(actionWord(planned.names[0].second), word);
      // In the "missing" case both sides are empty strings, so this relies on readFile giving an
      // empty string for a file that is not there.
      EXPECT_EQ(readFile(f), before) << "the dry run wrote";

      const extractResult done = restore(kPolicies[policy]);
      ASSERT_FALSE(done.error) << done.error.message();
      EXPECT_EQ(readFile(out() / "other.txt"), "other");
      const bool rewritten = expected == 'W';
      // A match by the quick check keeps bytes it could not see.
      EXPECT_EQ(readFile(f), rewritten || !c.make ? kBytes : before);
      // A matching file also gets the member's time: "sameBytesOlderTime" by content goes from
      // kTime - 100 to kTime with its bytes untouched. Only a kept file keeps its own time.
      EXPECT_EQ(timeOf(f), expected == 'K' ? beforeTime : kTime);
      if (c.make) {
        // A replaced name leads to a new file while f.keep still leads to the old one. Kept and
        // unchanged files must remain the same file under both names, which equal bytes alone
        // would not show.
        EXPECT_EQ(fsys::equivalent(f, out() / "f.keep"), !rewritten);
      }
      EXPECT_EQ(done.counts.kept, expected == 'K' ? 1 : 0);
      EXPECT_EQ(done.counts.unchanged, expected == 'U' ? 1 : 0);
      EXPECT_EQ(done.counts.replaced, rewritten && c.make ? 1 : 0);
      // The 1 is other.txt. W on a missing file gives 2 created and 0 replaced, W over a file
      // gives 1 and 1, and K or U gives 1 and 0.
      EXPECT_EQ(done.counts.created, 1 + (rewritten && !c.make ? 1 : 0));
      EXPECT_EQ(done.filesWritten, done.counts.created + done.counts.replaced);
    }
  }
}

// A clash between a file and a folder must stop the restore under every policy, even never, and
// the dry run must report the same clashes in the same order.
TEST_P(Restore, AClashStopsItBeforeAnythingIsWritten) {
  struct clashCase {
    const char* name;
    std::vector<std::string> members;  // "\" between folders
    std::function<void(const fsys::path&)> make;
    // One message per clashing name, not per member: three members below d give a single line.
    // They follow the order of the members, and folders are joined with "/" here.
    std::vector<std::string> clashes;
  };
  const clashCase cases[] = {
      {"folderWhereAFileGoes",
       {"f.txt"},
       [](const fsys::path& out) { fsys::create_directories(out / "f.txt" / "inner"); },
       {"f.txt: a folder where the backup has a file"}},
      {"fileWhereAFolderGoes",
       {"d\\g.txt", "d\\h.txt", "d\\e\\i.txt"},
       [](const fsys::path& out) { writeFile(out / "d", "a file", kTime); },
       {"d: a file where the backup has a folder"}},
      {"deepAndTwice",
       {"a\\b\\c\\x.txt", "f.txt", "a\\b\\y.txt"},
       [](const fsys::path& out) {
         writeFile(out / "a" / "b", "a file", kTime);
         fsys::create_directories(out / "f.txt");
       },
       {"a/b: a file where the backup has a folder",
        "f.txt: a folder where the backup has a file"}},
  };
  for (const clashCase& c : cases) {
    SCOPED_TRACE(c.name);
    backup_ = backupBuilder();
    // Comes first in the backup and clashes with nothing, so it would be on disk if the restore
    // wrote anything before it had looked at all names.
    backup_.file("", "new.txt", "new", kTime);
    for (const std::string& member : c.members) {
      // Splits at the last separator: "a\b\c\x.txt" becomes folder "a\b\c" and name "x.txt".
      // Without a separator the folder is empty and the whole text is the name.
      const std::size_t cut = member.rfind('\\');
      backup_.file(cut == std::string::npos ? "" : member.substr(0, cut),
                   member.substr(cut == std::string::npos ? 0 : cut + 1), "data", kTime);
    }
    ASSERT_NO_FATAL_FAILURE(fresh());
    fsys::create_directories(out());
    c.make(out());
    // The policies share one site, as a refused restore must leave it as it was.
    for (const restoreRules& rules : kPolicies) {
      std::vector<std::string> planned;
      for (const restoreClash& clash : preview(rules).clashes) {
        planned.push_back(clash.message);
      }
      EXPECT_EQ(planned, c.clashes);
      const extractResult done = restore(rules);
      std::vector<std::string> found;
      for (const restoreClash& clash : done.clashes) {
        found.push_back(clash.message);
      }
      EXPECT_EQ(found, c.clashes);
      ASSERT_TRUE(done.error);
      // The run has a single error, so it carries the first clash; the full list is in
      // done.clashes.
      EXPECT_EQ(done.error.message(), c.clashes.front());
      EXPECT_EQ(done.filesWritten, 0);
      EXPECT_FALSE(fsys::exists(out() / "new.txt"));
    }
  }
}

TEST_P(Restore, TemporaryFilesOfAnEarlierRunGoOrAreNamed) {
  backup_.file("sub", "f.txt", kBytes, kTime).file("", "g.txt", kBytes, kTime);
  ASSERT_NO_FATAL_FAILURE(fresh());
  // Three leftovers with three fates. This one carries the name of the member f.txt and is
  // removed; .kivpak-tmp-7 does not tell whose it was, so it stays and is reported;
  // other.kivpak-tmp matches no member and stays unreported.
  writeFile(out() / "sub" / "f.txt.kivpak-tmp", "half of it", kTime);
  writeFile(out() / "sub" / ".kivpak-tmp-7", "half of something", kTime);
  writeFile(out() / "other.kivpak-tmp", "not beside a member", kTime);
  const extractResult done = restore({overwriteWhen::never, compareBy::quick});
  ASSERT_FALSE(done.error) << done.error.message();
  EXPECT_FALSE(fsys::exists(out() / "sub" / "f.txt.kivpak-tmp"));
  // Compares the whole list, so it also proves that other.kivpak-tmp is not in it.
  EXPECT_EQ(done.unclaimed, std::vector<std::string>{"sub/.kivpak-tmp-7"});
  EXPECT_TRUE(fsys::exists(out() / "sub" / ".kivpak-tmp-7"));
  EXPECT_TRUE(fsys::exists(out() / "other.kivpak-tmp"));
  EXPECT_EQ(readFile(out() / "sub" / "f.txt"), kBytes);
}

TEST_P(Restore, OnlyTheLastMemberOfANameDecides) {
  // The two members differ in bytes and time, so the file's content shows which one was used.
  backup_.file("", "f.txt", "first", kTime - 10).file("", "f.txt", kBytes, kTime);
  ASSERT_NO_FATAL_FAILURE(fresh());
  extractResult done = restore({overwriteWhen::never, compareBy::quick});
  ASSERT_FALSE(done.error) << done.error.message();
  EXPECT_EQ(readFile(out() / "f.txt"), kBytes);
  // The earlier member is not written and then replaced: it does not count as a written file at
  // all.
  EXPECT_EQ(done.filesWritten, 1);
  // Now the file matches the last member, whatever the first holds.
  done = restore({overwriteWhen::ifChanged, compareBy::content});
  ASSERT_FALSE(done.error) << done.error.message();
  EXPECT_EQ(done.counts.unchanged, 1);
  EXPECT_EQ(done.filesWritten, 0);
}

// The plan looks at names a few thousand at a time, on several threads:
// what it finds past the first few thousand must count as much.
TEST_P(Restore, WhatIsFoundFarIntoTheBackupCounts) {
  constexpr int kMembers = 5000;
  const auto name = [](int i) { return "f" + std::to_string(i) + ".txt"; };
  // 1,000 members to a folder, so 4500, 4800 and 4999 are all in d4.
  const auto folder = [](int i) { return "d" + std::to_string(i / 1000); };
  for (int i = 0; i < kMembers; ++i) {
    backup_.file(folder(i), name(i), kBytes, kTime);
  }
  ASSERT_NO_FATAL_FAILURE(fresh());
  extractResult done = restore({overwriteWhen::never, compareBy::quick});
  ASSERT_FALSE(done.error) << done.error.message();
  ASSERT_EQ(done.counts.created, kMembers);

  const auto at = [&](int i) { return out() / folder(i) / name(i); };
  // The time equals the member's, so the quick check has only the size to go by, 7 bytes against
  // 19.
  writeFile(at(4500), "edited\n", kTime);
  fsys::remove(at(4800));
  done = restore({overwriteWhen::ifChanged, compareBy::quick});
  ASSERT_FALSE(done.error) << done.error.message();
  // 5,000 members less the edited and the removed one leave 4,998 unchanged.
  EXPECT_EQ(done.counts.unchanged, kMembers - 2);
  EXPECT_EQ(done.counts.replaced, 1);
  EXPECT_EQ(done.counts.created, 1);
  EXPECT_EQ(readFile(at(4500)), kBytes);
  EXPECT_EQ(readFile(at(4800)), kBytes);

  // The very last member, so a plan that drops its final, partly filled portion would miss this
  // clash.
  fsys::remove(at(4999));
  fsys::create_directories(at(4999) / "inner");
  const std::vector<std::string> clash{"d4/f4999.txt: a folder where the backup has a file"};
  std::vector<std::string> planned;
  for (const restoreClash& c : preview({overwriteWhen::always, compareBy::quick}).clashes) {
    planned.push_back(c.message);
  }
  EXPECT_EQ(planned, clash);
}

// On Windows a read-only file the restore would replace is a clash of the
// plan, and one compared stops the restore only if its bytes differ.
TEST_P(Restore, AReadOnlyFileIsAClashOnWindowsOnly) {
  // new.txt is there to show whether anything was written before a refusal.
  backup_.file("", "f.txt", kBytes, kTime).file("", "new.txt", "new", kTime);
  const struct {
    const char* name;
    std::string old;
    restoreRules rules;
    const char* windowsError;  // empty: none
  } cases[] = {
      {"replaced",
       "old",
       {overwriteWhen::always, compareBy::quick},
       "f.txt: the file there is read-only; clear its read-only attribute to replace it"},
      {"compared, other bytes",
       "old",
       {overwriteWhen::ifChanged, compareBy::content},
       "Error extracting f.txt: the file there is read-only; clear its read-only attribute to "
       "replace it"},
      {"compared, the same bytes", kBytes, {overwriteWhen::ifChanged, compareBy::content}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh());
    writeFile(out() / "f.txt", c.old, kTime - 100);
    // Takes all three write bits away, as Windows has a single read-only attribute in their place.
    fsys::permissions(
        out() / "f.txt",
        fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write,
        fsys::perm_options::remove);
    const extractResult done = restore(c.rules);
    // Given back before the first check that can leave the test, because Windows does not delete a
    // read-only file and the temporary folder has to be removed.
    fsys::permissions(out() / "f.txt", fsys::perms::owner_write, fsys::perm_options::add);
    // The case with the same bytes has an empty message and takes the other branch on Windows too:
    // nothing has to be written over the file.
    if (nativeStyle == pathStyle::windows && *c.windowsError != '\0') {
      ASSERT_TRUE(done.error);
      EXPECT_EQ(done.error.message(), c.windowsError);
      EXPECT_EQ(readFile(out() / "f.txt"), c.old);
      EXPECT_FALSE(fsys::exists(out() / "new.txt")) << "written before the refusal";
    } else {
      // Here the folder's rights decide, and a rename replaces the file.
      ASSERT_FALSE(done.error) << done.error.message();
      EXPECT_EQ(readFile(out() / "f.txt"), kBytes);
    }
  }
}

}  // namespace
}  // namespace kivpak
