// Results whose writes fail, through the same stream buffer as the real
// standard output but with the failures made here, on every platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "backup_builder.h"
#include "commands.h"
#include "help.h"
#include "temp_dir.h"

namespace kivpak::cli {
namespace {

using fixture::backupBuilder;

// A destination that takes failAfter bytes, then fails every write with
// writeError; its close fails with closeError.
struct fakeDestination {
  // With the defaults nothing fails: SIZE_MAX bytes are never reached, and 0 is what write and
  // close return for success.
  explicit fakeDestination(std::size_t failAfterBytes = SIZE_MAX, int writeFailure = 0,
                           int closeFailure = 0)
      : failAfter(failAfterBytes), writeError(writeFailure), closeError(closeFailure) {}

  std::size_t failAfter;
  int writeError;
  int closeError;

  std::string taken;
  int writes = 0;
  // Counts the calls that arrive with taken already at failAfter. A write that ends exactly there
  // still succeeds, so the next one is counted although it is the first to fail.
  int writesAfterFailure = 0;
  int closes = 0;

  int write(std::span<const char> data) {
    ++writes;
    if (taken.size() >= failAfter) {
      ++writesAfterFailure;
      return writeError;
    }
    // The check above keeps the subtraction from wrapping. With failAfter 5 and nothing taken, a
    // write of 20 bytes stores 5 and returns writeError, like a device that fills up midway.
    const std::size_t room = std::min(data.size(), failAfter - taken.size());
    taken.append(data.data(), room);
    return room == data.size() ? 0 : writeError;
  }
  int close() {
    ++closes;
    return closeError;
  }
};

struct ended {
  int status;
  std::string err;
};

// The status and messages are copied out before results is destroyed, so a failure to write or
// close must show up within run itself to be seen here. The destination belongs to the caller, who
// reads its counters afterwards.
ended runInto(fakeDestination& destination, const std::vector<std::string>& args) {
  resultOutput results([&](std::span<const char> data) { return destination.write(data); },
                       [&] { return destination.close(); });
  std::ostream out(&results);
  std::ostringstream err;
  const int status = run(args, environment{}, out, err);
  return {status, err.str()};
}

std::string writeError(int error) {
  return "kivpak: write error: " + std::string(std::strerror(error)) + "\n";
}

TEST(OutputErrors, AFailedWriteOrCloseIsReportedOnceWithTheSystemsReason) {
  struct failure {
    std::string what;
    fakeDestination destination;
    int status;
    std::string err;
  };
  // A failed close alone turns success into kExitFailed, since the data may be lost there. EPIPE
  // gives its own status and no message.
  failure cases[] = {
      {"all went out", fakeDestination(), kExitOk, ""},
      {"no room at all", fakeDestination(0, ENOSPC), kExitFailed, writeError(ENOSPC)},
      {"no room after a few bytes", fakeDestination(5, ENOSPC), kExitFailed, writeError(ENOSPC)},
      {"lost when closed", fakeDestination(SIZE_MAX, 0, EIO), kExitFailed, writeError(EIO)},
      {"the reader went away", fakeDestination(3, EPIPE), kExitReaderGone, ""},
  };
  for (failure& c : cases) {
    SCOPED_TRACE(c.what);
    const ended r = runInto(c.destination, {"--version"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Closed exactly once, after a failed write too.
    EXPECT_EQ(c.destination.closes, 1);
    if (c.status == kExitOk) {
      std::ostringstream version;
      writeVersion(version);
      EXPECT_EQ(c.destination.taken, version.str());
    }
  }
}

TEST(OutputErrors, ACommandThatWroteNothingLeavesTheOutputOpenAndItsStatus) {
  // Standard output may be closed from the start (kivpak ... >&-): nothing
  // was lost, and a usage error stays a usage error.
  fakeDestination destination(0, EBADF, EBADF);
  const ended r = runInto(destination, {"list"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.err, "kivpak: list takes one backup\nTry 'kivpak list --help'.\n");
  EXPECT_EQ(destination.writes, 0);
  EXPECT_EQ(destination.closes, 0);
}

TEST(OutputErrors, NothingMoreIsWrittenAfterTheFirstFailedWrite) {
  fixture::tempDir dir;
  backupBuilder b;
  // Sized to go far beyond the 1000 bytes accepted below: 4 MiB for cat, 3000 paths of over 100
  // characters for the listings.
  b.file("", "big.bin", std::string(4 << 20, 'b'));
  for (int i = 0; i < 3000; ++i) {
    b.file(std::string(100, 'd'), "page" + std::to_string(i) + ".php", "x");
  }
  const std::string backup = b.writeInto(dir);
  const std::vector<std::string> commands[] = {
      {"list", backup},
      {"list", "--json", backup},
      {"cat", backup, "big.bin"},
  };
  for (const int error : {ENOSPC, EPIPE}) {
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(testing::PrintToString(args) + " " + std::strerror(error));
      fakeDestination destination(1000, error);
      const ended r = runInto(destination, args);
      EXPECT_EQ(r.status, error == EPIPE ? kExitReaderGone : kExitFailed);
      EXPECT_EQ(r.err, error == EPIPE ? "" : writeError(error));
      // The failing write is cut at the limit, so exactly 1000 bytes arrive, and a further attempt
      // would raise writesAfterFailure.
      EXPECT_EQ(destination.taken.size(), 1000u);
      EXPECT_EQ(destination.writesAfterFailure, 0);
    }
  }
}

}  // namespace
}  // namespace kivpak::cli
