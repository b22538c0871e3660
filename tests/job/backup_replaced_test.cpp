// Regression: the scan and the extraction opened the backup separately, and
// the workers opened it again for every member, so a backup renamed over by a
// newer one (as a nightly job or a sync client does) while a job ran was
// extracted as garbage and reported as success.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/extract.h"
#include "backup_builder.h"
#include "job/extraction_job.h"
#include "job/messages.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

// Members of the same names and sizes in every generation, so that each
// newer backup fits the older one's scan exactly.
fixture::backupBuilder generation(char fill) {
  fixture::backupBuilder b;
  for (int i = 0; i < 40; ++i) {
    b.file("d" + std::to_string(i % 4), "f" + std::to_string(i), std::string(200000, fill));
  }
  return b;
}

std::string contents(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

TEST(BackupReplaced, MembersComeFromTheScannedFile) {
  struct mode {
    bool grouped;
    unsigned jobs;
  };
  for (const mode m : {mode{false, 1}, mode{true, 1}, mode{true, 4}}) {
    SCOPED_TRACE(std::to_string(m.jobs) + " jobs" + (m.grouped ? ", grouped" : ""));
    const fixture::tempDir dir;
    const std::string path = generation('a').writeInto(dir);
    const std::string newer = generation('b').writeInto(dir, "newer.kivpak");
    const std::string newest = generation('c').writeInto(dir, "newest.kivpak");
    bool midRun = false;
    // Some systems (Wine among them) refuse to rename over an open file:
    // there a backup cannot be replaced under a job at all.
    std::error_code refused;
    std::error_code refusedLater;
    extractOptions options;
    options.groupCommits = m.grouped;
    options.jobs = m.jobs;
    const jobOutcome outcome = runExtractionJob(
        std::stop_source().get_token(), path, dir.file("out"),
        [&](const extractProgress& p) {
          if (p.current == msg::kReadyToExtract) {
            fsys::rename(newer, path, refused);  // after the scan
          } else if (!midRun && p.done >= 10) {
            midRun = true;
            fsys::rename(newest, path, refusedLater);
          }
        },
        options);
    if (refused || refusedLater) {
      GTEST_SKIP() << "cannot rename over an open file here";
    }
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_TRUE(midRun);
    EXPECT_EQ(outcome.filesWritten, 40);
    int wrong = 0;
    for (int i = 0; i < 40; ++i) {
      const fsys::path file =
          fsys::path(dir.file("out")) / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i));
      wrong += contents(file) == std::string(200000, 'a') ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace kivpak
