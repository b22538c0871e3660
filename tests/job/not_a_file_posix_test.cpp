// A backup path that names no regular file is refused at once: a FIFO there
// must not hold the job waiting for a writer that never comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "job/extraction_job.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

TEST(NotAFile, AFifoAtTheBackupPathIsRefusedAtOnce) {
  const fixture::tempDir dir;
  const std::string path = dir.file("site.kivpak");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto job = std::async(std::launch::async, [&] {
    return runExtractionJob(std::stop_source().get_token(), path, dir.file("out"), {});
  });
  if (job.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the hung open go, so that the test can end.
    const int writer = ::open(path.c_str(), O_RDWR);
    job.wait();
    ::close(writer);
    FAIL() << "the job waited on the FIFO";
  }
  const jobOutcome outcome = job.get();
  EXPECT_EQ(outcome.error.message(), "open " + path + ": not a regular file");
  EXPECT_EQ(outcome.filesWritten, 0);
}

}  // namespace
}  // namespace kivpak
