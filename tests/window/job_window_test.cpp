// Extraction jobs in the real window, end to end: type the paths, press the
// buttons, answer the message boxes, read the status lines and the bar, and
// look at the files on disk.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/threads.h"
#include "backup_builder.h"
#include "compress.h"
#include "job_state.h"
#include "pack_tree.h"
#include "temp_dir.h"
#include "window_fixture.h"

namespace kivpak::ui {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;
using namespace std::chrono_literals;

// Opened in binary mode so that line ends are compared as they are on disk. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// The variable's bytes are taken as UTF-8: copying them into a u8string keeps the path constructor
// from reading them in the system's code page. An unset variable gives an empty path, which the
// test using it turns into a failure.
fsys::path wordpressTree() {
  const char* tree = std::getenv("KIVPAK_WORDPRESS_TREE");
  return tree == nullptr ? fsys::path() : fsys::path(std::u8string(tree, tree + std::strlen(tree)));
}

// Every *.kivpak-tmp file under a folder.
std::vector<fsys::path> temporaryFiles(const fsys::path& folder) {
  std::vector<fsys::path> found;
  // The iterator throws on a folder that does not exist, and a job that stopped early may not have
  // created its destination.
  if (!fsys::exists(folder)) {
    return found;
  }
  for (const auto& e : fsys::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".kivpak-tmp") {
      found.push_back(e.path());
    }
  }
  return found;
}

// Adds to the running window a folder for backups and output, and the steps the job tests share.
// The folder is a member, so it is still there when TearDown closes the window and joins its
// thread.
class ExtractionJob : public MainWindow {
 protected:
  // Backups written by one test need names of their own, because the same name gives the same
  // path.
  std::string write(const backupBuilder& b, const std::string& name = "site.kivpak") {
    const std::string path = dir_.file(name);
    b.writeTo(path);
    return path;
  }
  // Types both paths and presses "Extract Files"; answers the box that ends
  // the job with OK and returns it.
  answeredBox extract(const std::string& backup, const std::string& destination) {
    type(sourceEdit, backup);
    type(destEdit, destination);
    // The watcher starts before the button is pressed, and the press is posted rather than sent,
    // so this thread goes on even if the handler opens a box itself. The waiting happens in
    // box.get(), which gives up after the watcher's own time limit.
    std::future<answeredBox> box = answerMessageBox(IDOK);
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(idExtract, BN_CLICKED), 0);
    answeredBox seen = box.get();
    // The watcher returns once its click has been handled, while the window thread may still be
    // finishing the job's end. Waiting for the flag lets callers look at the controls afterwards.
    EXPECT_TRUE(waitFor([] { return !extracting; }, 30s));
    return seen;
  }
  // Flags of the newest recorded box, or 0 when none was shown. Call it after the box was
  // answered, since boxes are recorded on the window thread.
  UINT lastFlags() {
    const std::vector<shownBox> boxes = shownBoxes();
    return boxes.empty() ? 0u : boxes.back().flags;
  }
  // Open Folder is left out on purpose: it is enabled after a finished job and disabled after a
  // failed one, so the tests check it themselves.
  void expectIdle() {
    EXPECT_TRUE(IsWindowEnabled(extractButton));
    EXPECT_TRUE(IsWindowEnabled(sourceEdit));
    EXPECT_TRUE(IsWindowEnabled(destEdit));
    EXPECT_FALSE(IsWindowEnabled(cancelButton));
  }

  fixture::tempDir dir_;
};

// The parameter is the compression kind handed to packTree; an empty string stores the members
// uncompressed.
class WordPressInTheWindow : public ExtractionJob,
                             public testing::WithParamInterface<std::string> {};

// Packs a real WordPress tree, extracts it through the window and compares each file's bytes and
// modification time with the source. It also checks what the window shows at the end and what Open
// Folder passes to the shell.
TEST_P(WordPressInTheWindow, ExtractsEveryFileWithItsTime) {
  const fsys::path tree = wordpressTree();
  ASSERT_FALSE(tree.empty()) << "KIVPAK_WORDPRESS_TREE names the unpacked wordpress package";
  const std::string kind = GetParam();
  fixture::backupBuilder b = fixture::packTree(tree, kind, kind);
  // The mixed-case ending followed by .bin has to be accepted as a backup name too.
  const std::string backup = write(b, "wordpress.KIVPAK.bin");
  const std::string destination = dir_.file("out");

  const answeredBox done = extract(backup, destination);
  const std::vector<fsys::path> files = fixture::treeFiles(tree);
  // With a compression kind the backup carries one more member, the package.json that names the
  // kind, and the program counts it. A tree of 10 files gives "11" for zlib and "10" when stored.
  const std::string count = std::to_string(files.size() + (kind.empty() ? 0 : 1));
  EXPECT_EQ(done.caption, "Kivpak Extractor");
  EXPECT_EQ(done.text, "Done! Extracted " + count + " files.\n\nFiles are in:\n" + destination);
  EXPECT_EQ(lastFlags(), 64u);
  EXPECT_EQ(textOf(statusLabel), "Done! All files were extracted.");
  EXPECT_EQ(textOf(detailLabel), count + " files extracted to: " + destination);
  EXPECT_EQ(SendMessageW(progressBar, PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(IsWindowEnabled(openFolderButton));
  expectIdle();

  int mismatches = 0;
  for (const fsys::path& relative : files) {
    const fsys::path out = fsys::path(destination) / relative;
    // The counter goes up only when contents or times differ, because && stops at a matching file.
    // Just the first five differences are listed, but counting goes on: seven differing files give
    // five messages and a final count of 7.
    if ((readAll(tree / relative) != readAll(out) ||
         fixture::modifiedSeconds(tree / relative) != fixture::modifiedSeconds(out)) &&
        ++mismatches <= 5) {
      ADD_FAILURE() << "differs: " << fixture::utf8(relative);
    }
  }
  EXPECT_EQ(mismatches, 0);

  // The command is sent, not posted, so its handler has returned and the shell call is recorded
  // before the list is read.
  command(idOpenFolder);
  const std::vector<shellCall> shells = shellCalls();
  ASSERT_EQ(shells.size(), 1u);
  EXPECT_EQ(shells[0].verb, "open");
  EXPECT_EQ(shells[0].file, destination);
  EXPECT_EQ(shells[0].show, SW_SHOW);
}

INSTANTIATE_TEST_SUITE_P(StoredAndZlib, WordPressInTheWindow, testing::Values("", "zlib"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           // A test name cannot be empty, so the empty parameter gets a word of
                           // its own.
                           return param.param.empty() ? std::string("stored") : param.param;
                         });

// One request the window must turn down: what labels the case in failure output, and message is
// the exact text of the box.
struct refusal {
  std::string what;
  std::string backup;
  std::string destination;
  std::string message;
};

// Each case must stop before a job starts: the box has the given text, the fields keep what was
// typed, the status line still shows its first text and no output folder appears. All cases run in
// the same window, so a refusal must also leave it ready for the next request.
TEST_F(ExtractionJob, RefusedRequestsChangeNothing) {
  const std::string backup = write(backupBuilder().file("", "a", "1"));
  // This folder passes the check of the name's ending, so only a check that tells files from
  // folders can refuse it.
  fsys::create_directory(dir_.file("folder.kivpak"));
  std::string upper = backup;
  // The cast matters: toupper is undefined for negative values, which a plain char can hold for
  // non-ASCII letters in the path.
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The cases also fix the order of the checks. The paths with a wrong ending name files that were
  // never written, yet the message about the ending is expected, so the ending is looked at before
  // the file. Two spaces count as an empty path.
  const refusal cases[] = {
      {"empty backup", "  ", dir_.file("out"),
       "Choose both a .kivpak file and a destination folder."},
      {"empty destination", backup, "", "Choose both a .kivpak file and a destination folder."},
      {"wrong ending", backup + ".zip", dir_.file("out"),
       "Please select an Elvarin .kivpak backup."},
      {".bin alone", dir_.file("site.bin"), dir_.file("out"),
       "Please select an Elvarin .kivpak backup."},
      {"missing file", dir_.file("missing.kivpak"), dir_.file("out"),
       "Backup file not found. Check the file path."},
      {"a folder named like a backup", dir_.file("folder.kivpak"), dir_.file("out"),
       "Backup file not found. Check the file path."},
      {"same path in another case", backup, upper,
       "Source file and destination folder cannot be the same path."},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    type(sourceEdit, c.backup);
    type(destEdit, c.destination);
    std::future<answeredBox> box = answerMessageBox(IDOK, 20s);
    PostMessageW(window_, WM_COMMAND, MAKEWPARAM(idExtract, BN_CLICKED), 0);
    EXPECT_EQ(box.get().text, c.message);
    EXPECT_EQ(lastFlags(), 16u);
    EXPECT_FALSE(extracting);
    expectIdle();
    EXPECT_EQ(textOf(statusLabel), "Choose a backup file to get started.");
    EXPECT_EQ(textOf(sourceEdit), c.backup);
    EXPECT_FALSE(fsys::exists(dir_.file("out")));
  }
}

TEST_F(ExtractionJob, DamagedAndEncryptedBackupsEndTheJobWithTheirMessage) {
  // The second member is two zlib streams joined together, which the program refuses. The
  // package.json before it is extracted first, hence the count of 1 in the detail line.
  const std::string damaged =
      write(backupBuilder()
                .file("", "package.json", R"({"compression":"zlib"})")
                .file("d", "two.txt", fixture::zlibCompress("one") + fixture::zlibCompress("two")),
            "damaged.kivpak");
  answeredBox box = extract(damaged, dir_.file("out1"));
  EXPECT_EQ(box.text,
            "Error extracting d\\two.txt: This archive uses compressed data blocks that this "
            "version cannot decode: d\\two.txt");
  EXPECT_EQ(lastFlags(), 16u);
  EXPECT_EQ(textOf(statusLabel), "Extraction did not finish.");
  EXPECT_EQ(textOf(detailLabel), "1 files were extracted before the interruption/error.");
  EXPECT_FALSE(IsWindowEnabled(openFolderButton));
  expectIdle();

  // The encrypted mark, here a string and not a boolean, ends the job before any member is
  // written: the count and the bar stay at 0 and the destination is not created.
  const std::string encrypted =
      write(backupBuilder().file("", "package.json", R"({"encrypted": "yes"})"), "locked.kivpak");
  box = extract(encrypted, dir_.file("out2"));
  EXPECT_EQ(box.text, "This backup is password-protected. Use an unencrypted backup.");
  EXPECT_EQ(lastFlags(), 16u);
  EXPECT_EQ(textOf(detailLabel), "0 files were extracted before the interruption/error.");
  EXPECT_EQ(SendMessageW(progressBar, PBM_GETPOS, 0, 0), 0);
  EXPECT_FALSE(fsys::exists(dir_.file("out2")));
}

// A worker that cannot start (a process limit) ends the job before it began:
// the window goes back to idle, says why with the error icon, and takes the
// next job as usual.
TEST_F(ExtractionJob, AWorkerThatCannotStartLeavesTheWindowIdle) {
  const std::string backup = write(backupBuilder().file("", "a.txt", "1"));
  faults::failThreadStartsFrom(1);
  answeredBox box = extract(backup, dir_.file("out1"));
  // Thread starts must work again before the second job, which needs its worker.
  faults::failThreadStartsFrom(0);
  EXPECT_TRUE(box.text.starts_with("The extraction could not be started: cannot start a thread: "))
      << box.text;
  EXPECT_EQ(lastFlags(), 16u);
  EXPECT_EQ(textOf(statusLabel), "Extraction did not finish.");
  expectIdle();

  box = extract(backup, dir_.file("out2"));
  EXPECT_EQ(box.text, "Done! Extracted 1 files.\n\nFiles are in:\n" + dir_.file("out2"));
  expectIdle();
}

// A backup that takes seconds to extract: many members, each flushed.
std::string longBackup(ExtractionJob& job, fixture::tempDir& dir) {
  backupBuilder b;
  // 3000 members of 64 KiB make about 188 MiB, stored without compression. The job must still be
  // running when a test cancels it or asks to close, so making this smaller can let it finish
  // first.
  const std::string data(64 * 1024, 'k');
  for (int i = 0; i < 3000; ++i) {
    b.file("many", "file" + std::to_string(i) + ".txt", data);
  }
  const std::string path = dir.file("long.kivpak");
  b.writeTo(path);
  (void)job;
  return path;
}

TEST_F(ExtractionJob, CancelStopsTheJobAndLeavesNoTemporaryFile) {
  const std::string backup = longBackup(*this, dir_);
  const std::string destination = dir_.file("out");
  type(sourceEdit, backup);
  type(destEdit, destination);
  // The command returns after its handler has run, so the buttons can be checked on the next lines
  // without waiting.
  command(idExtract);
  EXPECT_FALSE(IsWindowEnabled(extractButton));
  EXPECT_TRUE(IsWindowEnabled(cancelButton));
  // Cancelling only after a member's name shows up makes sure that the worker is in the middle of
  // writing files, where a temporary file could be left behind.
  ASSERT_TRUE(waitFor([] { return textOf(statusLabel).starts_with("Extracting: many/"); }));

  std::future<answeredBox> box = answerMessageBox(IDOK);
  command(idCancel);
  const answeredBox seen = box.get();
  EXPECT_EQ(seen.text,
            "Extraction was cancelled. Completed files remain in the destination folder.");
  EXPECT_EQ(lastFlags(), 64u);
  EXPECT_EQ(textOf(statusLabel), "Extraction did not finish.");
  EXPECT_TRUE(temporaryFiles(destination).empty());
  expectIdle();
}

// Answers the close question twice during one job. No must leave the window and the job running;
// Yes must cancel the job and close the window without a result box.
TEST_F(ExtractionJob, ClosingDuringAJobAsksAndClosesSilentlyAtItsEnd) {
  const std::string backup = longBackup(*this, dir_);
  const std::string destination = dir_.file("out");
  type(sourceEdit, backup);
  type(destEdit, destination);
  command(idExtract);
  ASSERT_TRUE(waitFor([] { return textOf(statusLabel).starts_with("Extracting: "); }));

  std::future<answeredBox> no = answerMessageBox(IDNO);
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(no.get().text, "Extraction is in progress. Cancel and close?");
  EXPECT_EQ(lastFlags(), 36u);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_TRUE(extracting);

  std::future<answeredBox> yes = answerMessageBox(IDYES);
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(yes.get().text, "Extraction is in progress. Cancel and close?");
  ASSERT_TRUE(waitFor([this] { return !IsWindow(window_); }));
  // The window thread ends with its window. TearDown joins thread_ again, and joining a thread
  // that was already joined throws, so an empty thread takes its place.
  thread_.join();
  thread_ = std::thread([] {});
  // The two boxes are the two questions; a third would be the job's result.
  EXPECT_EQ(shownBoxes().size(), 2u) << "no message after the job";
  EXPECT_TRUE(temporaryFiles(destination).empty());
}

// The job can end while the close question waits for its answer. Its result
// once opened a second box over the question, which then stayed open over an
// idle window; the result now waits for the answer.
class CloseQuestion : public ExtractionJob {
 protected:
  static constexpr std::string_view kQuestion = "Extraction is in progress. Cancel and close?";
  static constexpr std::string_view kCancelled =
      "Extraction was cancelled. Completed files remain in the destination folder.";

  // Starts a long job, asks to close, and ends the job from outside while
  // the question is open.
  void endTheJobDuringTheQuestion() {
    const std::string backup = longBackup(*this, dir_);
    type(sourceEdit, backup);
    type(destEdit, dir_.file("out"));
    command(idExtract);
    ASSERT_TRUE(waitFor([] { return textOf(statusLabel).starts_with("Extracting: "); }));
    // No watcher is started here, so the question stays open for the caller to answer. The box is
    // recorded just before it is shown, which is why a count of 1 tells that it was asked.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(waitFor([] { return shownBoxes().size() == 1; }));
    cancelJob();
    // The worker's result is shared with the window thread, so it is read under stateMu. Seeing
    // the cancelled error there means that the job is over while the question still waits.
    ASSERT_TRUE(waitFor([] {
      const std::lock_guard lock(stateMu);
      return finishError.is(errCancelled());
    }));
    // The worker has posted its end; no second box may open over the question.
    EXPECT_FALSE(waitFor([] { return shownBoxes().size() > 1; }, std::chrono::seconds(3)));
  }
};

TEST_F(CloseQuestion, YesAfterTheJobEndedClosesAtOnceWithoutAResult) {
  endTheJobDuringTheQuestion();
  std::future<answeredBox> yes = answerMessageBoxSaying(std::string(kQuestion), IDYES);
  EXPECT_EQ(yes.get().text, kQuestion);
  EXPECT_TRUE(waitFor([this] { return !IsWindow(window_); }, std::chrono::seconds(20)));
  thread_.join();
  thread_ = std::thread([] {});
  EXPECT_EQ(shownBoxes().size(), 1u) << "no result box";
}

// Answering No must bring up the result that was held back, and the window then goes idle.
TEST_F(CloseQuestion, NoAfterTheJobEndedShowsTheResultThen) {
  endTheJobDuringTheQuestion();
  // Both watchers look for their box by its text, so neither can answer the other's. The one for
  // the result starts first and is ready when No lets that box open.
  std::future<answeredBox> result = answerMessageBoxSaying(std::string(kCancelled), IDOK);
  std::future<answeredBox> no = answerMessageBoxSaying(std::string(kQuestion), IDNO);
  EXPECT_EQ(no.get().text, kQuestion);
  EXPECT_EQ(result.get().text, kCancelled);
  EXPECT_EQ(shownBoxes().size(), 2u);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_EQ(textOf(statusLabel), "Extraction did not finish.");
  expectIdle();
}

TEST_F(ExtractionJob, LateProgressIsIgnoredAndANewJobStartsClean) {
  const std::string first =
      write(backupBuilder().file("", "a", "1").file("", "b", "2"), "one.kivpak");
  extract(first, dir_.file("out1"));
  EXPECT_EQ(textOf(detailLabel), "2 files extracted to: " + dir_.file("out1"));
  {
    // Plants a progress record as a worker's late report would leave it. The lock is given up
    // before the message is sent: SendMessageW waits for the window thread, which could not go on
    // if it needed stateMu while this thread held it.
    const std::lock_guard lock(stateMu);
    currentProgress = extractProgress{50, 1, 2, "stale", 1, 2};
  }
  SendMessageW(window_, msgProgress, 0, 0);
  EXPECT_EQ(textOf(statusLabel), "Done! All files were extracted.");
  EXPECT_EQ(SendMessageW(progressBar, PBM_GETPOS, 0, 0), 100);

  const std::string second = write(backupBuilder().file("x", "c", "3"), "two.kivpak");
  const answeredBox done = extract(second, dir_.file("out2"));
  // One file, not three: the two files of the first job are not carried over into the new count.
  EXPECT_EQ(done.text, "Done! Extracted 1 files.\n\nFiles are in:\n" + dir_.file("out2"));
  EXPECT_EQ(textOf(detailLabel), "1 files extracted to: " + dir_.file("out2"));
}

// A handler that fails the way a failed run-time check does: by throwing.
BOOL WINAPI failingPicker(LPOPENFILENAMEW) {
  // Indexing an empty vector with at() throws std::out_of_range. The index grows with each call, 1
  // and then 2, so that the failures are not identical and a replaced report can be told from the
  // old one.
  static int calls = 0;
  const std::vector<int> empty;
  return empty.at(static_cast<std::size_t>(++calls)) != 0;
}

TEST_F(ExtractionJob, CrashGuardReportsAndTheWindowStaysUsable) {
  const fsys::path localAppData = dir_.path() / "local";
  // Sends the report into the test's own folder. The variable belongs to the whole process, so it
  // is changed again below and removed at the end.
  SetEnvironmentVariableW(L"LocalAppData", localAppData.wstring().c_str());
  windows().GetOpenFileNameW = failingPicker;

  std::future<answeredBox> box = answerMessageBox(IDOK, 20s);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(idBrowse, BN_CLICKED), 0);
  const answeredBox seen = box.get();
  EXPECT_EQ(seen.text,
            "An internal error occurred. Please try again or paste the path directly.\n\nAn error "
            "report was saved locally in your user cache folder.");
  EXPECT_EQ(lastFlags(), 16u);
  const fsys::path report = localAppData / "Kivpak Extractor" / "error-report.txt";
  const std::string first = readAll(report);
  EXPECT_TRUE(first.starts_with("Kivpak Extractor 1.2 - unexpected error\nError: ")) << first;
  EXPECT_NE(first.find("\n\n#0 "), std::string::npos) << "a stack trace follows: " << first;

  // A second failure replaces the report.
  std::future<answeredBox> again = answerMessageBox(IDOK, 20s);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(idBrowse, BN_CLICKED), 0);
  again.get();
  const std::string second = readAll(report);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find("Error: "), first.find("Error: "));

  // Without LocalAppData the report goes to the temporary folder.
  SetEnvironmentVariableW(L"LocalAppData", L"");
  std::wstring temp(MAX_PATH + 1, L'\0');
  // GetTempPathW returns the length without the terminator, so resizing to it drops the unused
  // rest of the buffer.
  temp.resize(GetTempPathW(MAX_PATH + 1, temp.data()));
  const fsys::path tempReport = fsys::path(temp) / "Kivpak Extractor" / "error-report.txt";
  // A report left by an earlier run would satisfy the check below, so it is removed first.
  fsys::remove(tempReport);
  std::future<answeredBox> third = answerMessageBox(IDOK, 20s);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(idBrowse, BN_CLICKED), 0);
  EXPECT_EQ(third.get().text, seen.text);
  EXPECT_TRUE(fsys::exists(tempReport));
  SetEnvironmentVariableW(L"LocalAppData", nullptr);

  // The window goes on working.
  windows().GetOpenFileNameW = fakeGetOpenFileName;
  browse(L"C:\\after\\site.kivpak");
  EXPECT_EQ(textOf(destEdit), "C:\\after\\site-extracted");
}

}  // namespace
}  // namespace kivpak::ui
