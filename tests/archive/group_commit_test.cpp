// Members that wait in a group for one flush must leave exactly what
// one-at-a-time extraction leaves: the same files, the same error, the same
// count, and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

struct snapshot {
  std::string error;
  std::int64_t written = 0;
  std::map<std::string, std::string> files;  // relative path: contents
  std::vector<std::int64_t> done;            // the count in each report that closed a member
};

class GroupCommits : public testing::Test {
 protected:
  snapshot extract(const backupBuilder& b, extractOptions options,
                   std::function<void(const extractProgress&, std::stop_source&)> watch = {}) {
    const fixture::tempDir dir;
    const std::string path = dir.file("backup.kivpak");
    b.writeTo(path);
    const Result<archiveInfo> info = analyzeArchive(path);
    EXPECT_TRUE(info.ok()) << info.error().message();
    std::stop_source stop;
    snapshot s;
    std::int64_t lastDone = 0;
    const extractResult r = extractArchive(
        stop.get_token(), path, dir.file("out"), &info.value(),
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
        options);
    s.error = r.error.message();
    // Each run has a folder of its own: the error names it as OUT.
    for (std::size_t at; (at = s.error.find(dir.path().string())) != std::string::npos;) {
      s.error.replace(at, dir.path().string().size(), "OUT");
    }
    s.written = r.filesWritten;
    if (fsys::exists(dir.path() / "out")) {
      for (const auto& e : fsys::recursive_directory_iterator(dir.path() / "out")) {
        if (e.is_regular_file()) {
          std::ifstream in(e.path(), std::ios::binary);
          std::ostringstream data;
          data << in.rdbuf();
          s.files[e.path().lexically_relative(dir.path() / "out").generic_string()] = data.str();
        }
      }
    }
    return s;
  }
  static extractOptions grouped() {
    extractOptions o;
    o.groupCommits = true;
    return o;
  }
};

struct sequenceCase {
  std::string what;
  backupBuilder backup;
};

TEST_F(GroupCommits, SameResultAsOneAtATime) {
  backupBuilder many;
  for (int i = 0; i < 1200; ++i) {  // more than one full group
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
  // Grouped or not, on one thread or several.
  std::vector<extractOptions> ways(4, grouped());
  ways[1].jobs = 2;
  ways[2].jobs = 4;
  ways[3].groupCommits = false;
  ways[3].jobs = 3;
  for (const sequenceCase& c : cases) {
    const snapshot single = extract(c.backup, {});
    for (const extractOptions& way : ways) {
      SCOPED_TRACE(c.what + (way.groupCommits ? ", grouped" : ", each") + ", " +
                   std::to_string(way.jobs) + " jobs");
      const snapshot other = extract(c.backup, way);
      EXPECT_EQ(other.error, single.error);
      EXPECT_EQ(other.written, single.written);
      EXPECT_EQ(other.files.size(), single.files.size());
      EXPECT_TRUE(other.files == single.files);
      EXPECT_EQ(other.done, single.done);
    }
  }
}

TEST_F(GroupCommits, AFailedFlushFailsTheFirstPendingMemberAndLeavesNothing) {
  extractOptions options = grouped();
  options.flush = [](const fs::folder&, std::span<fs::temporaryFile* const>) {
    return Error::make("sync /out: Input/output error");
  };
  const snapshot s = extract(backupBuilder().file("a", "one", "1").file("", "two", "2"), options);
  EXPECT_EQ(s.error, "Error extracting a\\one: sync /out: Input/output error");
  EXPECT_EQ(s.written, 0);
  EXPECT_TRUE(s.files.empty());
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
  std::stop_source stop;
  std::jthread canceller([&] {
    std::error_code ec;
    while (!fsys::exists(dir.path() / "out" / "big.kivpak-tmp", ec) && !stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.request_stop();
  });
  const extractResult r = extractArchive(
      stop.get_token(), path, dir.file("out"), &info.value(), nullptr,
      [] { return std::int64_t{0}; }, grouped());
  canceller.join();
  EXPECT_TRUE(r.error.is(errCancelled())) << r.error.message();
  EXPECT_EQ(r.filesWritten, 3);
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir.path() / "out")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "package.json", "two"}));
}

}  // namespace
}  // namespace kivpak
