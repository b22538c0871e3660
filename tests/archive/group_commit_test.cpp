// Members that wait in a group for one flush must leave exactly what
// one-at-a-time extraction leaves: the same files, the same error, the same
// count, and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "extraction/extract_internal.h"
#include "shown_names.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

struct snapshot {
  std::string error;
  std::int64_t written = 0;
  std::map<std::string, std::string> files;  // relative path: contents
  std::vector<std::string> folders;          // relative paths
  std::vector<std::int64_t> done;            // the count in each report that closed a member
};

// Short contents as they are, long ones by size and hash, so that a failure
// shows what differs without pages of bytes.
std::string summary(const std::string& contents) {
  if (contents.size() <= 64) {
    return contents;
  }
  return std::to_string(contents.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(contents));
}

class GroupCommits : public testing::Test {
 protected:
  snapshot extract(const backupBuilder& b, extractOptions options,
                   std::function<void(const extractProgress&, std::stop_source&)> watch = {},
                   durability* durable = nullptr) {
    const fixture::tempDir dir;
    const std::string path = dir.file("backup.kivpak");
    b.writeTo(path);
    const Result<backupFile> backup = backupFile::open(path);
    EXPECT_TRUE(backup.ok()) << backup.error().message();
    const Result<archiveInfo> info = analyzeArchive(backup.value());
    EXPECT_TRUE(info.ok()) << info.error().message();
    std::stop_source stop;
    snapshot s;
    std::int64_t lastDone = 0;
    durability real;
    const extractResult r = extractArchive(
        stop.get_token(), backup.value(), dir.file("out"), &info.value(),
        [&](const extractProgress& p) {
          if (p.done != lastDone) {
            s.done.push_back(p.done);
            lastDone = p.done;
          }
          if (watch) {
            watch(p, stop);
          }
        },
        [] { return std::int64_t{0}; },  // a group never grows old here
        options, durable ? *durable : real);
    s.error = r.error.message();
    // Each run has a folder of its own: the error names it as OUT.
    for (std::size_t at; (at = s.error.find(dir.path().string())) != std::string::npos;) {
      s.error.replace(at, dir.path().string().size(), "OUT");
    }
    s.written = r.filesWritten;
    if (fsys::exists(dir.path() / "out")) {
      for (const auto& e : fsys::recursive_directory_iterator(dir.path() / "out")) {
        if (e.is_directory()) {
          s.folders.push_back(e.path().lexically_relative(dir.path() / "out").generic_string());
        } else if (e.is_regular_file()) {
          std::ifstream in(e.path(), std::ios::binary);
          std::ostringstream data;
          data << in.rdbuf();
          s.files[e.path().lexically_relative(dir.path() / "out").generic_string()] =
              summary(data.str());
        }
      }
    }
    std::sort(s.folders.begin(), s.folders.end());
    return s;
  }
  static extractOptions grouped() {
    extractOptions o;
    o.groupCommits = true;
    return o;
  }
  // Every mode the extraction has: one flush per file or per group, on one
  // thread or several.
  static std::vector<extractOptions> allWays() {
    std::vector<extractOptions> ways(4, grouped());
    ways[0].groupCommits = false;
    ways[2].jobs = 2;
    ways[3].jobs = 4;
    return ways;
  }
  static std::string describe(const extractOptions& way) {
    return std::string(way.groupCommits ? "grouped" : "one flush per file") + ", " +
           std::to_string(way.jobs) + " jobs";
  }
};

struct sequenceCase {
  std::string what;
  backupBuilder backup;
};

TEST_F(GroupCommits, SameResultAsOneAtATime) {
  // Groups of a few files and bytes, so that they fill many times over.
  const groupLimits small{16, 256 << 10, groupLimits{}.ageNs};
  backupBuilder many;
  for (int i = 0; i < 60; ++i) {  // more than three full groups
    many.file("d" + std::to_string(i % 7), "f" + std::to_string(i), std::to_string(i));
  }
  const std::string zlib = R"({"compression":"zlib"})";
  const sequenceCase cases[] = {
      {"duplicate names",
       backupBuilder().file("a", "x", "1").file("b", "y", "2").file("a", "x", "3")},
      {"duplicates in other letter case",
       backupBuilder().file("a", "X", "1").file("A", "x", "2").file("", "z", "3")},
      {"file, then a member below it", backupBuilder().file("", "a", "1").file("a", "b", "2")},
      {"member below a folder, then a file of its name",
       backupBuilder().file("a", "b", "1").file("", "a", "2").file("", "c", "3")},
      {"a member whose temporary name an earlier member took",
       backupBuilder().file("", "x.kivpak-tmp", "squatter").file("", "x", "x")},
      {"a long name whose short temporary name an earlier member took",
       backupBuilder()
           .file("", ".kivpak-tmp-1", "squatter")
           .file("", std::string(250, 'n'), "long")},
      {"a damaged member after complete ones", backupBuilder()
                                                   .file("", "package.json", zlib)
                                                   .file("", "one", fixture::zlibCompress("1"))
                                                   .file("", "two", "not zlib at all")
                                                   .file("", "three", fixture::zlibCompress("3"))},
      {"many members", many},
      {"a damaged member with later ones written ahead",
       backupBuilder()
           .file("", "package.json", zlib)
           .file("a", "one", fixture::zlibCompress(std::string(300000, '1')))
           .file("", "bad", "not zlib")
           .file("b", "two", fixture::zlibCompress("2"))
           .file("b", "three", fixture::zlibCompress("3"))
           .file("c", "four", fixture::zlibCompress("4"))},
  };
  backupBuilder longNames;  // more than a group's worth of short temporary names
  for (int i = 0; i < 150; ++i) {
    longNames.file("d", std::string(248, 'n') + std::to_string(1000 + i), std::to_string(i));
  }
  backupBuilder aheadInFolders;  // members written ahead, each in a folder of its own
  aheadInFolders.file("", "package.json", zlib)
      .file("a", "slow", fixture::zlibCompress(std::string(4 << 20, 's')))
      .file("", "bad", "not zlib");
  for (int i = 0; i < 60; ++i) {
    aheadInFolders.file("later\\f" + std::to_string(i), "x", fixture::zlibCompress("x"));
  }
  const sequenceCase more[] = {
      {"150 names too long for the suffix in one folder", longNames},
      {"a folder named as an earlier member's temporary file",
       backupBuilder().file("wp-content", "a", "1").file("wp-content\\a.kivpak-tmp", "x", "2")},
      {"a damaged member with later ones written ahead in folders of their own", aheadInFolders},
  };
  // Grouped or not, on one thread or several.
  std::vector<extractOptions> ways(4, grouped());
  ways[1].jobs = 2;
  ways[2].jobs = 4;
  ways[3].groupCommits = false;
  ways[3].jobs = 3;
  for (extractOptions& way : ways) {
    way.groupLimit = small;
  }
  std::vector<const sequenceCase*> all;
  for (const sequenceCase& c : cases) {
    all.push_back(&c);
  }
  for (const sequenceCase& c : more) {
    all.push_back(&c);
  }
  for (const sequenceCase* each : all) {
    const sequenceCase& c = *each;
    const snapshot single = extract(c.backup, {});
    for (const extractOptions& way : ways) {
      SCOPED_TRACE(c.what + (way.groupCommits ? ", grouped" : ", each") + ", " +
                   std::to_string(way.jobs) + " jobs");
      const snapshot other = extract(c.backup, way);
      EXPECT_EQ(other.error, single.error);
      EXPECT_EQ(other.written, single.written);
      EXPECT_EQ(other.files.size(), single.files.size());
      EXPECT_EQ(other.files, single.files);
      EXPECT_EQ(other.folders, single.folders);
      EXPECT_EQ(other.done, single.done);
    }
  }
}

// Fails every flush, and cancels the job first when asked to.
class failingFlushes final : public durability {
 public:
  std::stop_source* cancel = nullptr;
  Error flushFile(fs::temporaryFile&) override { return failed(); }
  Error syncAll(const fs::folder&) override { return failed(); }
  Error flushFolder(const fs::folder&) override { return failed(); }

 private:
  Error failed() {
    if (cancel != nullptr) {
      cancel->request_stop();
    }
    return Error::make("sync /out: Input/output error");
  }
};

TEST_F(GroupCommits, AFailedFlushFailsTheFirstPendingMemberAndLeavesNothing) {
  for (const extractOptions& way : allWays()) {
    SCOPED_TRACE(describe(way));
    failingFlushes failing;
    const snapshot s =
        extract(backupBuilder().file("a", "one", "1").file("", "two", "2"), way, {}, &failing);
    EXPECT_EQ(s.error,
              fixture::asShown("Error extracting a/one") + ": sync /out: Input/output error");
    EXPECT_EQ(s.written, 0);
    EXPECT_TRUE(s.files.empty());
  }
}

// Fails the flush of the second group and only that one.
class failingSecondSync final : public durability {
 public:
  Error syncAll(const fs::folder& root) override {
    return ++syncs_ == 2 ? Error::make("sync /out: Input/output error") : durability::syncAll(root);
  }

 private:
  std::atomic<int> syncs_{0};
};

// A group's sync runs while the next group is written: when it fails, the
// members written meanwhile must go as if they had never come, not into
// place with the next sync.
TEST_F(GroupCommits, AFailedSyncWhileTheNextGroupIsWrittenLeavesOnlyTheGroupsBefore) {
  if (!fs::hasFileSystemSync()) {
    GTEST_SKIP() << "each file is flushed as it is written: there is no group sync to fail";
  }
  backupBuilder b;
  for (int i = 0; i < 12; ++i) {
    b.file("", "f" + std::to_string(i), std::to_string(i));
  }
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    extractOptions way = grouped();
    way.jobs = jobs;
    way.groupLimit = {4, groupLimits{}.bytes, groupLimits{}.ageNs};
    failingSecondSync failing;
    const snapshot s = extract(b, way, {}, &failing);
    EXPECT_EQ(s.error, "Error extracting f4: sync /out: Input/output error");
    EXPECT_EQ(s.written, 4);
    EXPECT_EQ(s.files, (std::map<std::string, std::string>{
                           {"f0", "0"}, {"f1", "1"}, {"f2", "2"}, {"f3", "3"}}));
  }
}

// Fails only the flushes that come once every member is in place: those
// that make the renames themselves durable.
class failingFinalFlushes final : public durability {
 public:
  explicit failingFinalFlushes(int members) : unplaced_(members) {}
  Error syncAll(const fs::folder& root) override {
    return unplaced_ == 0 ? failed() : durability::syncAll(root);
  }
  Error flushFolder(const fs::folder& where) override {
    return unplaced_ == 0 ? failed() : durability::flushFolder(where);
  }
  void renamed(std::string_view) override { --unplaced_; }

 private:
  static Error failed() { return Error::make("sync /out: Input/output error"); }
  std::atomic<int> unplaced_;
};

// Regression: with every file in place, a failed flush of their folders
// was shown as the bare "sync PATH: REASON", as if nothing had been written.
TEST_F(GroupCommits, AFailedFlushAfterTheLastRenameSaysTheFilesAreInPlace) {
  for (const extractOptions& way : allWays()) {
    SCOPED_TRACE(describe(way));
    failingFinalFlushes failing(2);
    const snapshot s =
        extract(backupBuilder().file("a", "one", "1").file("", "two", "2"), way, {}, &failing);
    EXPECT_EQ(s.error,
              "The files are in place, but the changes to their folders could not be made "
              "durable: sync /out: Input/output error");
    EXPECT_EQ(s.written, 2);
    EXPECT_EQ(s.files, (std::map<std::string, std::string>{{"a/one", "1"}, {"two", "2"}}));
  }
}

// Records flushes and renames in the order they happen.
class flushLog final : public durability {
 public:
  Error flushFile(fs::temporaryFile& file) override {
    note("flush");
    return durability::flushFile(file);
  }
  Error syncAll(const fs::folder& root) override {
    note("flush");
    return durability::syncAll(root);
  }
  Error flushFolder(const fs::folder& where) override {
    note("flush");
    return durability::flushFolder(where);
  }
  void renamed(std::string_view) override { note("rename"); }
  std::vector<std::string> events() {
    const std::lock_guard lock(mu_);
    return events_;
  }

 private:
  void note(std::string what) {
    const std::lock_guard lock(mu_);
    events_.push_back(std::move(what));
  }
  std::mutex mu_;  // files are flushed on the workers
  std::vector<std::string> events_;
};

// Regression: files were flushed before their renames, but the renames
// themselves never were, so a power cut after "N files extracted" could
// leave the last group under temporary names.
TEST_F(GroupCommits, NoRenameComesAfterTheLastFlush) {
  for (const extractOptions& way : allWays()) {
    SCOPED_TRACE(describe(way));
    flushLog log;
    const snapshot s = extract(
        backupBuilder().file("a", "one", "1").file("", "two", "2").file("b\\c", "three", "3"), way,
        {}, &log);
    ASSERT_EQ(s.error, "");
    const std::vector<std::string> events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "flush");
    EXPECT_EQ(std::count(events.begin(), events.end(), "rename"), 3);
  }
}

TEST_F(GroupCommits, CancelCommitsTheCompleteMembersOnly) {
  // A member that takes seconds to write, cancelled from another thread
  // while its temporary file grows.
  const std::string stream = fixture::bzip2Compress(std::string(16 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 64; ++i) {
    bomb += stream;
  }
  const fixture::tempDir dir;
  const std::string path = dir.file("backup.kivpak");
  backupBuilder()
      .file("", "package.json", R"({"compression":"bzip2"})")
      .file("", "one", fixture::bzip2Compress("1"))
      .file("", "two", fixture::bzip2Compress("2"))
      .file("", "big", bomb)
      .file("", "after", fixture::bzip2Compress("4"))
      .writeTo(path);
  const Result<archiveInfo> info = analyzeArchive(path);
  ASSERT_TRUE(info.ok()) << info.error().message();
  for (const extractOptions& way : allWays()) {
    SCOPED_TRACE(describe(way));
    const fsys::path out =
        dir.path() / ("out" + std::to_string(way.groupCommits) + std::to_string(way.jobs));
    std::stop_source stop;
    // Once the big member has grown well past the small ones, which other
    // workers may still be writing when it starts.
    std::jthread canceller([&] {
      while (!stop.stop_requested()) {
        std::error_code ec;
        const std::uintmax_t size = fsys::file_size(out / "big.kivpak-tmp", ec);
        if (!ec && size >= (16u << 20)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      stop.request_stop();
    });
    const extractResult r = extractArchive(
        stop.get_token(), path, out.string(), &info.value(), nullptr,
        [] { return std::int64_t{0}; }, way);
    canceller.join();
    EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
    EXPECT_EQ(r.filesWritten, 3);
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(out)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "package.json", "two"}));
  }
}

// Regression: a flush that failed once the job was cancelled was reported as
// an error of its member, so the window showed an error for a cancel.
TEST_F(GroupCommits, AFailedFlushAfterACancelIsTheCancel) {
  for (const extractOptions& way : allWays()) {
    SCOPED_TRACE(describe(way));
    failingFlushes failing;
    std::stop_source stop;
    failing.cancel = &stop;
    const fixture::tempDir dir;
    const std::string path = dir.file("backup.kivpak");
    backupBuilder().file("a", "one", "1").file("", "two", "2").writeTo(path);
    const Result<backupFile> backup = backupFile::open(path);
    ASSERT_TRUE(backup.ok()) << backup.error().message();
    const Result<archiveInfo> info = analyzeArchive(backup.value());
    ASSERT_TRUE(info.ok()) << info.error().message();
    const extractResult r = extractArchive(
        stop.get_token(), backup.value(), dir.file("out"), &info.value(), nullptr,
        [] { return std::int64_t{0}; }, way, failing);
    EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
    EXPECT_EQ(r.filesWritten, 0);
  }
}

// Counts renames between syncs: the size of each group placed.
class groupSizes final : public durability {
 public:
  std::function<void(int placed)> onRenamed;
  Error syncAll(const fs::folder& root) override {
    {
      const std::lock_guard lock(mu_);
      sizes_.push_back(0);
    }
    return durability::syncAll(root);
  }
  void renamed(std::string_view) override {
    int placed = 0;
    {
      const std::lock_guard lock(mu_);
      placed = ++sizes_.back();
    }
    if (onRenamed) {
      onRenamed(placed);
    }
  }
  std::vector<int> sizes() {
    const std::lock_guard lock(mu_);
    return sizes_;
  }

 private:
  std::mutex mu_;  // groups may be placed beside the job
  std::vector<int> sizes_;
};

// Regression: a group's age was looked at only when a member was added, so
// complete files stayed under their temporary names for as long as a large
// member after them took to decode, and a kill then left none of them.
TEST_F(GroupCommits, ADueGroupGoesIntoPlaceWhileALargeMemberIsWritten) {
  // Data that barely compresses: its decoding reads the backup all along,
  // for about a second.
  std::string noise(8 << 20, '\0');
  std::uint32_t state = 1;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  const std::string big = fixture::bzip2Compress(noise);
  const fixture::tempDir dir;
  const std::string path = dir.file("backup.kivpak");
  backupBuilder b;
  b.file("", "package.json", R"({"compression":"bzip2"})");
  for (int i = 0; i < 10; ++i) {
    b.file("small", std::to_string(i), fixture::bzip2Compress(std::to_string(i)));
  }
  b.file("", "big", big).writeTo(path);
  const Result<backupFile> backup = backupFile::open(path);
  ASSERT_TRUE(backup.ok()) << backup.error().message();
  const Result<archiveInfo> info = analyzeArchive(backup.value());
  ASSERT_TRUE(info.ok()) << info.error().message();
  // On one job the large member is written here; on two, on a worker, its
  // blocks decoded two at a time.
  for (const unsigned jobs : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    extractOptions options = grouped();
    options.jobs = jobs;
    const fsys::path out = dir.path() / ("out" + std::to_string(jobs));
    // Time stands still until the large member's first decoded bytes are
    // written (long after the small members are taken), then each reading is
    // a second later: the small members' group comes of age while the large
    // one is written, never before.
    std::int64_t now = 0;
    const auto clock = [&] {
      std::error_code ec;
      if (fsys::file_size(out / "big.kivpak-tmp", ec) > 0 && !ec) {
        now += 1'000'000'000;
      }
      return now;
    };
    std::stop_source stop;
    groupSizes groups;
    groups.onRenamed = [&](int placed) {
      if (placed == 11) {
        stop.request_stop();  // seen; the rest of the large member is not needed
      }
    };
    const extractResult r = extractArchive(stop.get_token(), backup.value(), out.string(),
                                           &info.value(), nullptr, clock, options, groups);
    const std::vector<int> sizes = groups.sizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 11);
    // The cancel only cuts the rest short. With several jobs every block may
    // have been read and decoded ahead by then, and a job whose every member
    // is complete has succeeded.
    if (r.error) {
      EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
      EXPECT_EQ(r.filesWritten, 11);
    } else {
      EXPECT_EQ(r.filesWritten, 12);
    }
  }
}

}  // namespace
}  // namespace kivpak
