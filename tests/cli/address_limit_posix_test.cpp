// The real program under an address-space limit (ulimit -v), as shared hosts
// set one: many jobs must not run out of memory that they never use.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "backup_builder.h"
#include "compress.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

struct ran {
  int status = -1;
  std::string err;
};

// Runs kivpak with its address space limited to bytes.
ran runWithin(const fixture::tempDir& dir, rlim_t bytes, std::vector<std::string> args) {
  args.insert(args.begin(), KIVPAK_BINARY);
  const std::string err = dir.file("stderr");
  const pid_t child = fork();
  if (child == 0) {
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, 2);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(KIVPAK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(err, std::ios::binary);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::string(std::istreambuf_iterator<char>(in), {})};
}

// Regression: each worker that allocated took an allocator arena of its
// own (up to eight per processor), each reserving 64 MiB of address space,
// so that --jobs 32 failed with "out of memory" under ulimit -v 2000000 on a
// machine of 15 processors while using a few dozen MiB.
TEST(AddressLimit, ManyJobsExtractWithinTwoGigabytes) {
#ifdef KIVPAK_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space for themselves";
#endif
  const fixture::tempDir dir;
  // Small compressed files: every worker decodes, and allocates, all along.
  fixture::backupBuilder b;
  b.file("", "package.json", R"({"compression":"zlib"})");
  for (int i = 0; i < 10000; ++i) {
    b.file("uploads\\" + std::to_string(i / 1000), "img" + std::to_string(i) + ".jpg",
           fixture::zlibCompress(std::string(160, static_cast<char>('a' + i % 26))));
  }
  const std::string backup = b.writeInto(dir);
  const std::string out = (dir.path() / "out").string();
  const ran r =
      runWithin(dir, rlim_t{2'000'000} * 1024, {"extract", "-q", "--jobs", "32", backup, out});
  EXPECT_EQ(r.status, 0) << r.err << " (" << std::thread::hardware_concurrency() << " processors)";
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fsys::exists(dir.path() / "out" / "uploads" / "9" / "img9999.jpg"));
}

}  // namespace
}  // namespace kivpak
