/*
 * Checks the extract command from its arguments to its effects. A test builds a small backup in a
 * temporary folder where it needs one, passes an argument list to runKivpak, and compares the exit
 * status and the texts for standard output and standard error, then in some cases the files left
 * on disk. Status 0 means success, 1 a failed or refused job, 2 a bad command line and 130 a
 * cancelled job. Messages are compared word for word, so a change of wording in the program must
 * be made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/path.h"
#include "archive/threads.h"
#include "backup_builder.h"
#include "compress.h"
#include "run_kivpak.h"
#include "shown_names.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;
namespace fsys = std::filesystem;

// GoogleTest constructs the fixture anew for each TEST_F, so dir_ is a different folder object in
// each test and nothing extracted by one test is seen by another.
class ExtractCommand : public testing::Test {
 protected:
  // The caller passes the stored bytes of d/two.txt, already compressed, so a test can also store
  // data that does not decode. The member stands between two good ones: package.json before it,
  // stored as plain JSON although it announces zlib, and three.txt after it. Tests rely on that
  // order when they count what was extracted before a failure.
  static backupBuilder zlibBackup(const std::string& secondMember) {
    backupBuilder b;
    b.file("", "package.json", R"({"compression":"zlib"})")
        .file("d", "two.txt", secondMember)
        .file("", "three.txt", fixture::zlibCompress("3"));
    return b;
  }

  fixture::tempDir dir_;
};

// With no destination given, the folder is made next to the backup and named after it. Both
// endings go, whatever their case: "My Site.KIVPAK.bin" gives "My Site-extracted", with the space
// kept.
TEST_F(ExtractCommand, ExtractsBesideTheBackupByDefault) {
  const std::string backup = backupBuilder()
                                 .file("", "index.php", "<?php")
                                 .file("wp", "a.css", "a{}")
                                 .writeInto(dir_, "My Site.KIVPAK.bin");
  const outcome r = runKivpak({"extract", backup});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string destination = dir_.file("My Site-extracted");
  EXPECT_EQ(r.out, "2 files extracted to: " + cleanPath(destination, nativeStyle) + "\n");
  EXPECT_TRUE(fsys::exists(fsys::path(destination) / "wp" / "a.css"));
}

// Whether the file system of folder finds a file under a name in other case.
bool ignoresCase(const fsys::path& folder) {
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the lookup and the removal below.
  std::ofstream(folder / "probe.txt") << "x";
  const bool found = fsys::exists(folder / "PROBE.TXT");
  fsys::remove(folder / "probe.txt");
  return found;
}

// Five members go in and the total stays 5 in both branches, since a replaced member still counts
// as extracted. The second wp/dup.txt replaces the first on any file system; case.txt replaces
// Case.txt only where case is ignored, which makes 2 replacements instead of 1. The notices follow
// the order of the members in the backup, even with four jobs.
TEST_F(ExtractCommand, SaysWhichMembersReplacedAnEarlierOne) {
  const std::string backup = backupBuilder()
                                 .file("wp", "dup.txt", "first")
                                 .file("", "Case.txt", "upper")
                                 .file("wp", "dup.txt", "second")
                                 .file("", "case.txt", "lower")
                                 .file("", "other.txt", "o")
                                 .writeInto(dir_);
  const bool folds = ignoresCase(dir_.path());
  for (const std::string mode : {"--jobs=1", "--jobs=4", "--flush-each"}) {
    SCOPED_TRACE(mode);
    // A folder for each mode, named after it. In a shared folder the second mode would meet the
    // files of the first.
    const std::string destination = dir_.file(mode);
    const outcome r = runKivpak({"extract", mode, backup, destination});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string shown = cleanPath(destination, nativeStyle);
    if (folds) {
      EXPECT_EQ(r.err,
                "kivpak: wp/dup.txt replaced an earlier member of the same name\n"
                "kivpak: case.txt replaced an earlier member of the same name\n");
      EXPECT_EQ(r.out, "5 files extracted (2 replaced earlier members) to: " + shown + "\n");
    } else {
      EXPECT_EQ(r.err, "kivpak: wp/dup.txt replaced an earlier member of the same name\n");
      EXPECT_EQ(r.out, "5 files extracted (1 replaced earlier members) to: " + shown + "\n");
    }
    // The later member must win in parallel runs too, so the content is read back: "second", not
    // "first".
    std::ifstream in(fsys::path(destination) / "wp" / "dup.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "second");
  }
}

// A refusal that touched nothing prints its error alone, naming the path.
TEST_F(ExtractCommand, RefusalsNameThePathAndSayNothingMore) {
  const std::string backup = backupBuilder().file("", "a.txt", "a").writeInto(dir_);
  const std::string folder = dir_.file("folder");
  fsys::create_directory(folder);
  const std::string shownFolder = cleanPath(folder, nativeStyle);
  const std::string shownBackup = cleanPath(backup, nativeStyle);
  // The expected paths differ by command: list, test and cat repeat the folder as it was given,
  // while extract shows it through cleanPath. The last case gives the backup itself as the
  // destination, a path that exists but is a file.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"list", folder}, "kivpak: " + folder + ": is a folder, not a backup\n"},
      {{"test", folder}, "kivpak: " + folder + ": is a folder, not a backup\n"},
      {{"cat", folder, "a.txt"}, "kivpak: " + folder + ": is a folder, not a backup\n"},
      {{"extract", folder, dir_.file("out")},
       "kivpak: " + shownFolder + ": is a folder, not a backup\n"},
      {{"extract", backup, backup},
       "kivpak: " + shownBackup + ": the destination must be a normal folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const outcome r = runKivpak(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

#ifdef _WIN32
// "nul" in any folder opens the null device: refused before anything is
// written, as any destination that is no folder, under the path the system
// made of it.
TEST_F(ExtractCommand, RefusesADeviceAsTheDestination) {
  const std::string backup = backupBuilder().file("", "a.txt", "a").writeInto(dir_);
  const outcome r = runKivpak({"extract", backup, dir_.file("nul")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, R"(kivpak: \\.\nul: the destination must be a normal folder)"
                   "\n");
}
#endif

// The result must not depend on the number of jobs or on flushing, nor on whether a value follows
// "--jobs" as its own word or after "=".
TEST_F(ExtractCommand, ExtractsIntoTheGivenFolderWhateverTheWay) {
  const std::string backup = zlibBackup(fixture::zlibCompress("two")).writeInto(dir_);
  int round = 0;
  for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                  {"--flush-each"},
                                                  {"--jobs", "1"},
                                                  {"--jobs=3", "--flush-each"}}) {
    // Neither x nor y0 exists in the first round, so extract has to create the parent folder as
    // well. Later rounds use y1 to y3 and start without old files.
    const std::string destination = dir_.file("x/y" + std::to_string(round++));
    std::vector<std::string> args{"extract"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {backup, destination});
    const outcome r = runKivpak(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(fsys::path(destination) / "d" / "two.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "two");
  }
}

// Two zlib streams one after the other in a single member make it fail. Only package.json comes
// before it, hence "1 files".
TEST_F(ExtractCommand, FailureEndsWithTheCountAndTheJobsErrorExactly) {
  const std::string backup =
      zlibBackup(fixture::zlibCompress("one") + fixture::zlibCompress("two")).writeInto(dir_);
  const outcome r = runKivpak({"extract", backup, dir_.file("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> err = linesOf(r.err);
  // Only the last two lines are fixed: the count, then the error. Other lines may come before
  // them, so the size is checked as a minimum before indexing from the end.
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "1 files were extracted before the interruption/error.");
  EXPECT_EQ(err.back(), fixture::asShown("kivpak: Error extracting d/two.txt: This archive uses "
                                         "compressed data blocks that this version cannot "
                                         "decode: d/two.txt"));
}

// Memory running out is a failure like any other: the member it hit is
// named, and no temporary file stays.
TEST_F(ExtractCommand, MemoryRunningOutFailsTheMember) {
  const std::string backup = zlibBackup(fixture::zlibCompress("two")).writeInto(dir_);
  // The number 4 depends on how many allocations the code makes on its way to the second member. A
  // change there can move the failure to another member, and this number must then be found again.
  faults::failAllocationAt(4);  // one member at a time: where the second is written
  const outcome r = runKivpak({"extract", "--jobs", "1", backup, dir_.file("out")});
  // Set back before the checks, which allocate strings and vectors themselves.
  faults::failAllocationAt(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(linesOf(r.err).back(),
            fixture::asShown("kivpak: Error extracting d/two.txt: out of memory"));
  std::vector<std::string> left;
  for (const auto& e : fsys::recursive_directory_iterator(dir_.file("out"))) {
    if (e.is_regular_file()) {
      left.push_back(e.path().filename().string());
    }
  }
  // package.json was complete before the failure and stays. Neither a partial d/two.txt nor the
  // later three.txt may be there.
  EXPECT_EQ(left, std::vector<std::string>{"package.json"});
}

// The stop is requested before the command starts, so the count is 0 whatever the timing. 130 is
// the shell convention of 128 plus the number of SIGINT, 2.
TEST_F(ExtractCommand, CancelledJobSaysSoAndExitsWith130) {
  std::stop_source cancel;
  cancel.request_stop();
  const std::string backup = backupBuilder().file("", "a", "1").writeInto(dir_);
  const outcome r = runKivpak({"extract", backup, dir_.file("out")}, cancel.get_token());
  EXPECT_EQ(r.status, 130);
  const std::vector<std::string> err = linesOf(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "0 files were extracted before the interruption/error.");
  EXPECT_EQ(err[1],
            "kivpak: Extraction was cancelled. Completed files remain in the destination folder.");
}

// No file named "a" is created here: these arguments must be refused before the backup is opened,
// with status 2 rather than 1.
TEST_F(ExtractCommand, UsageErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"extract"}, "extract needs a backup"},
      {{"extract", "-x", "a"}, "unknown option: -x"},
      {{"extract", "--jobs", "0", "a"}, "--jobs takes a number from 1 to 256: 0"},
      {{"extract", "--jobs=two", "a"}, "--jobs takes a number from 1 to 256: two"},
      {{"extract", "a", "--jobs"}, "--jobs needs a value"},
      {{"extract", "a", "b", "--ignore-case=1"}, "--ignore-case takes no value"},
  };
  for (const auto& [args, problem] : cases) {
    const outcome r = runKivpak(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kivpak: " + problem + "\nTry 'kivpak extract --help'.\n");
  }
}

}  // namespace
}  // namespace kivpak::cli
