// Threads the system refuses and memory that runs out, in every mode: the job
// goes on with the threads it got and leaves what one member at a time
// leaves, or fails as any failure does, with no temporary file left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "archive/extract.h"
#include "archive/read_members.h"
#include "archive/scanner.h"
#include "archive/threads.h"
#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using tree = std::map<std::string, std::string>;

// Noise that bzip2 cannot shrink: its member is decoded block by block.
std::string noise(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t state = 7;
  for (char& c : s) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return s;
}

// Small members around one large one, so that both the member threads and a
// large member's block threads are asked for.
fixture::backupBuilder backup() {
  fixture::backupBuilder b;
  b.file("", "package.json", R"({"compression": "bzip2"})");
  for (int i = 0; i < 12; ++i) {
    b.file("a", "f" + std::to_string(i) + ".txt",
           fixture::bzip2Compress(std::string(1000 + i, static_cast<char>('a' + i))), 1600000000);
  }
  b.file("b", "big.bin", fixture::bzip2Compress(noise(1100000)), 1600000001);
  for (int i = 0; i < 6; ++i) {
    b.file("c", "g" + std::to_string(i) + ".txt",
           fixture::bzip2Compress(std::string(500, static_cast<char>('A' + i))));
  }
  return b;
}

tree filesIn(const std::string& folder) {
  tree found;
  for (const auto& e : fsys::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      found[e.path().lexically_relative(folder).generic_string()] = data.str();
    }
  }
  return found;
}

struct mode {
  const char* name;
  bool grouped;
  unsigned jobs;
};
const mode kModes[] = {
    {"flushEach", false, 1},      {"grouped", true, 1},      {"grouped2Jobs", true, 2},
    {"flushEach4Jobs", false, 4}, {"grouped4Jobs", true, 4},
};

// Turns the seams off whatever a case leaves.
class ThreadShortage : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("backup.kivpak");
    backup().writeTo(path_);
    Result<archiveInfo> scanned = analyzeArchive(path_);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
    const extractResult r = extract("reference", {"reference", false, 1});
    ASSERT_FALSE(r.error) << r.error.message();
    reference_ = filesIn(dir_.file("reference"));
    ASSERT_EQ(reference_.size(), 20u);
  }
  void TearDown() override {
    faults::failThreadStartsFrom(0);
    faults::failAllocationAt(0);
  }

  extractResult extract(const std::string& into, const mode& m) {
    extractOptions options;
    options.groupCommits = m.grouped;
    options.jobs = m.jobs;
    return extractArchive(std::stop_source().get_token(), path_, dir_.file(into), &info_, nullptr,
                          steadyNanoseconds, options);
  }

  fixture::tempDir dir_;
  std::string path_;
  archiveInfo info_;
  tree reference_;
};

// The thread starts worth refusing with jobs threads asked for: the first
// (none at all), the second (one member thread), and the first and second of
// the large member's block threads (all member threads given).
std::vector<unsigned> refusals(unsigned jobs) {
  if (jobs < 2) {
    return {1};  // nothing is started
  }
  return {1, 2, jobs + 1, jobs + 2};
}

TEST_F(ThreadShortage, RefusedThreadsLeaveTheOneAtATimeResult) {
  int run = 0;
  for (const mode& m : kModes) {
    for (const unsigned k : refusals(m.jobs)) {
      SCOPED_TRACE(std::string(m.name) + ", thread start " + std::to_string(k) + " refused");
      faults::failThreadStartsFrom(k);
      const std::string out = "out" + std::to_string(run++);
      const extractResult r = extract(out, m);
      faults::failThreadStartsFrom(0);
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(r.filesWritten, 20);
      EXPECT_TRUE(filesIn(dir_.file(out)) == reference_);
    }
  }
}

TEST_F(ThreadShortage, MemoryRunningOutFailsTheJobCleanly) {
  int run = 0;
  for (const mode& m : kModes) {
    // Allocation points come two a member: where it starts, and where it is
    // written (on a worker when there are jobs).
    for (unsigned k : {1u, 2u, 3u, 8u, 25u, 26u, 39u}) {
      SCOPED_TRACE(std::string(m.name) + ", allocation " + std::to_string(k) + " fails");
      faults::failAllocationAt(k);
      const std::string out = "out" + std::to_string(run++);
      const extractResult r = extract(out, m);
      faults::failAllocationAt(0);
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error.message() == "out of memory" ||
                  (r.error.message().starts_with("Error extracting ") &&
                   r.error.message().ends_with(": out of memory")))
          << r.error.message();
      // What is there is complete and as one at a time leaves it: no
      // temporary file, nothing half written.
      const tree left = filesIn(dir_.file(out));
      EXPECT_EQ(static_cast<std::size_t>(r.filesWritten), left.size());
      for (const auto& [name, data] : left) {
        EXPECT_TRUE(reference_.contains(name) && reference_.at(name) == data) << name;
      }
    }
  }
}

// Collects every byte read, from whichever thread.
class collectingSink final : public byteSink {
 public:
  Error write(std::span<const char> data) override {
    const std::lock_guard lock(mu_);
    bytes.append(data.data(), data.size());
    return {};
  }
  std::string bytes;

 private:
  std::mutex mu_;
};

TEST_F(ThreadShortage, ReadsGoOnWithTheThreadsGiven) {
  const Result<backupFile> opened = backupFile::open(path_);
  ASSERT_TRUE(opened.ok());
  std::vector<const archiveEntry*> members;
  std::string expected;
  for (const archiveEntry& e : info_.entries) {
    members.push_back(&e);
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    expected += reference_.at(name);
  }
  for (const readOrder order : {readOrder::kept, readOrder::interleaved}) {
    for (const unsigned k : refusals(4)) {
      SCOPED_TRACE("thread start " + std::to_string(k) + " refused");
      collectingSink sink;
      faults::failThreadStartsFrom(k);
      const Error e = readMembers(std::stop_source().get_token(), opened.value(), &info_, members,
                                  sink, 4, order, nullptr);
      faults::failThreadStartsFrom(0);
      EXPECT_FALSE(e) << e.message();
      if (order == readOrder::kept) {
        EXPECT_TRUE(sink.bytes == expected);
      } else {
        EXPECT_EQ(sink.bytes.size(), expected.size());
      }
    }
  }
}

}  // namespace
}  // namespace kivpak
