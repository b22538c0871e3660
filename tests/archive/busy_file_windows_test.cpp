// A virus scanner, an indexer or a sync client opens a new file at once,
// often without sharing its removal. A member whose finished temporary file
// such a program holds must only wait while it is held for a moment, and fail
// with the system's message, well before the holder lets go, when it stays.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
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
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

const std::string kContents = "the member that is held";

// Opens path as such a program does: for reading, sharing reading and
// writing, but not removal or renaming.
HANDLE openWithoutSharedRemoval(const fsys::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The other program. It takes "a" as soon as the extraction has closed it,
// keeps it while "big" is decoded, and lets go `hold` after "big" is closed
// too: that is when the group, with "a" in it, is renamed into place. It
// lets go early once stopped.
class holder {
 public:
  holder(fsys::path out, milliseconds hold)
      : out_(std::move(out)), hold_(hold), thread_([this](std::stop_token stop) { run(stop); }) {}

  // Lets go now, or stops waiting for files that will not come; then waits.
  void finish() {
    thread_.request_stop();
    thread_.join();
  }

  std::atomic<bool> holding{false};
  // Set once "a" was held, read after finish().
  bool sawBigBusy = false;  // "big" could not be opened while it was written
  steady::time_point holdFrom;
  steady::time_point released;

 private:
  void run(const std::stop_token& stop) {
    HANDLE held = INVALID_HANDLE_VALUE;
    while (!stop.stop_requested() &&
           (held = openWithoutSharedRemoval(out_ / "a.kivpak-tmp")) == INVALID_HANDLE_VALUE) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (held == INVALID_HANDLE_VALUE) {
      return;
    }
    holding = true;
    while (!stop.stop_requested()) {
      const HANDLE big = openWithoutSharedRemoval(out_ / "big.kivpak-tmp");
      if (big != INVALID_HANDLE_VALUE) {
        CloseHandle(big);
        break;
      }
      sawBigBusy = sawBigBusy || GetLastError() == ERROR_SHARING_VIOLATION;
      std::this_thread::sleep_for(milliseconds(1));
    }
    holdFrom = steady::now();
    std::mutex mu;
    std::unique_lock lock(mu);
    std::condition_variable_any().wait_for(lock, stop, hold_, [] { return false; });
    released = steady::now();
    holding = false;
    CloseHandle(held);
  }

  fsys::path out_;
  milliseconds hold_;
  std::jthread thread_;
};

class BusyFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Data that barely compresses: "big" takes about a second to decode, and
    // the complete "a" waits closed in the group all that time.
    std::string noise(8 << 20, '\0');
    std::uint32_t state = 1;
    for (char& c : noise) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    backup_ = new backupBuilder();
    backup_->file("", "package.json", R"({"compression":"bzip2"})")
        .file("", "a", fixture::bzip2Compress(kContents))
        .file("", "big", fixture::bzip2Compress(noise));
  }
  static void TearDownTestSuite() {
    delete backup_;
    backup_ = nullptr;
  }

  // Extracts the backup into out while a holder keeps "a" for hold.
  extractResult extractHeldFor(milliseconds hold, std::optional<holder>& other) {
    const std::string path = dir_.file("backup.kivpak");
    backup_->writeTo(path);
    const Result<archiveInfo> info = analyzeArchive(path);
    EXPECT_TRUE(info.ok()) << info.error().message();
    if (!info.ok()) {
      return {};
    }
    extractOptions options;
    options.groupCommits = true;
    options.jobs = 1;
    other.emplace(out(), hold);
    const extractResult r = extractArchive(
        std::stop_source().get_token(), path, out().string(), &info.value(), nullptr,
        [] { return std::int64_t{0}; },  // the group is due at the end of the job only
        options);
    returned_ = steady::now();
    return r;
  }

  fsys::path out() const { return dir_.path() / "out"; }
  static std::string contentsOf(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }

  static backupBuilder* backup_;
  fixture::tempDir dir_;
  steady::time_point returned_;
};

backupBuilder* BusyFile::backup_ = nullptr;

TEST_F(BusyFile, AMemberHeldForAMomentStillGoesIntoPlace) {
  std::optional<holder> other;
  const extractResult r = extractHeldFor(milliseconds(300), other);
  other->finish();
  ASSERT_NE(other->holdFrom, steady::time_point()) << "a.kivpak-tmp was never held";
  EXPECT_TRUE(other->sawBigBusy);
  // The rename met the holder and waited for it.
  EXPECT_GE(returned_, other->released);
  EXPECT_EQ(r.error.message(), "");
  EXPECT_EQ(r.filesWritten, 3);
  EXPECT_EQ(contentsOf(out() / "a"), kContents);
  EXPECT_FALSE(fsys::exists(out() / "a.kivpak-tmp"));
  EXPECT_FALSE(fsys::exists(out() / "big.kivpak-tmp"));
}

// The text the system gives for a code, as the file layer quotes it.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr,
                        nullptr);
  }
  LocalFree(buffer);
  return text;
}

TEST_F(BusyFile, AMemberHeldForLongFailsWithTheSystemsMessage) {
  std::optional<holder> other;
  const extractResult r = extractHeldFor(milliseconds(10'000), other);
  // Looked at while the other program still holds "a".
  const bool stillHeld = other->holding;
  const bool placed = fsys::exists(out() / "a");
  other->finish();
  ASSERT_NE(other->holdFrom, steady::time_point()) << "a.kivpak-tmp was never held";
  EXPECT_TRUE(stillHeld);
  // Given up after a while of trying again, not at once and not only when let go.
  const auto waited = returned_ - other->holdFrom;
  EXPECT_GE(waited, milliseconds(1900));
  EXPECT_LT(waited, milliseconds(8000));
  const std::string message = r.error.message();
  const std::string opening = "Error extracting a: rename " + (out() / "a.kivpak-tmp").string() +
                              " " + (out() / "a").string() + ": ";
  ASSERT_EQ(message.substr(0, opening.size()), opening) << message;
  const std::string reason = message.substr(opening.size());
  EXPECT_FALSE(reason.empty());
  // The system's own words for a sharing violation, without a closing stop.
  EXPECT_EQ(systemText(ERROR_SHARING_VIOLATION).rfind(reason, 0), 0u) << message;
  EXPECT_EQ(r.filesWritten, 1);  // package.json, renamed before "a"
  EXPECT_FALSE(placed);
  EXPECT_FALSE(fsys::exists(out() / "big"));
  EXPECT_FALSE(fsys::exists(out() / "big.kivpak-tmp"));
}

}  // namespace
}  // namespace kivpak
