// Regression: every member waiting in a group kept its temporary file and its
// folder open, and every member in flight two more, so a stock limit of open
// files (1,024 on Linux, 256 on macOS) failed the default mode of a tree of a
// few thousand files. What an extraction holds open must not grow with the
// group or the backup.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

// Lowers the soft limit of open files for as long as it lives.
class openFileLimit {
 public:
  explicit openFileLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~openFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Under 64 no finished file is kept open for its rename; under 256 some are,
// and those must stay within what the limit leaves.
TEST(OpenFiles, ThreeThousandFilesInThreeHundredFoldersUnderLimitsOf64And256) {
  const fixture::tempDir dir;
  const std::string path = dir.file("backup.kivpak");
  fixture::backupBuilder backup;
  backup.file("", "package.json", R"({"compression":"zlib"})");
  for (int i = 0; i < 3000; ++i) {
    // Folders in turn, so that each one is needed again long after it was
    // last used.
    backup.file("wp-content\\f" + std::to_string(i % 300), "file" + std::to_string(i) + ".php",
                fixture::zlibCompress("<?php // " + std::to_string(i) + "\n"));
  }
  backup.writeTo(path);
  const Result<archiveInfo> info = analyzeArchive(path);
  ASSERT_TRUE(info.ok()) << info.error().message();

  struct mode {
    bool grouped;
    unsigned jobs;
  };
  for (const rlim_t allowed : {rlim_t{64}, rlim_t{256}})
    for (const mode m : {mode{false, 1}, mode{true, 1}, mode{true, 2}, mode{true, 4}}) {
      SCOPED_TRACE(std::string(m.grouped ? "grouped" : "one flush per file") + ", " +
                   std::to_string(m.jobs) + " jobs, limit " + std::to_string(allowed));
      const std::string out = dir.file("out-" + std::to_string(allowed) + "-" +
                                       std::to_string(m.grouped) + std::to_string(m.jobs));
      extractOptions options;
      options.groupCommits = m.grouped;
      options.jobs = m.jobs;
      extractResult r;
      {
        const openFileLimit limit(allowed);
        ASSERT_TRUE(limit.ok());
        r = extractArchive(std::stop_source().get_token(), path, out, &info.value(), nullptr,
                           steadyNanoseconds, options);
      }
      ASSERT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(r.filesWritten, 3001);
      std::size_t files = 0;
      for (const auto& e : fsys::recursive_directory_iterator(out)) {
        files += e.is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(files, 3001u);
    }
}

}  // namespace
}  // namespace kivpak
