// Every worker reads member data through one open backup at once: each read
// must get exactly its own bytes, however the reads of the others interleave
// and complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fs/file.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

TEST(ConcurrentReads, EveryThreadGetsTheBytesOfItsOwnRange) {
  // About 3 MiB, read in ranges of up to 64 KiB, so the 2400 reads of the eight threads cover the
  // file many times over and often overlap.
  constexpr std::size_t kSize = 3 << 20;
  constexpr std::size_t kLongestRead = 64 << 10;
  constexpr int kThreads = 8;
  constexpr int kReadsEach = 300;

  std::string contents(kSize, '\0');
  // A fixed seed gives the same contents on every run. The top byte of the state is used because
  // the low bits of such a generator repeat after a short cycle.
  std::uint32_t state = 7;
  for (char& c : contents) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  const fixture::tempDir dir;
  const std::string path = dir.file("backup.kivpak");
  std::ofstream(path, std::ios::binary).write(contents.data(), kSize);
  const Result<fs::readOnlyFile> file = fs::readOnlyFile::open(path);
  ASSERT_TRUE(file.ok()) << file.error().message();

  std::atomic<int> ready{0};
  // One slot for each thread, sized beforehand, so the threads write their faults without a lock.
  std::vector<std::string> faults(kThreads);
  {
    // The jthreads join when this block ends, so the faults are complete when checked below and
    // everything captured by reference outlives the threads.
    std::vector<std::jthread> readers;
    for (int t = 0; t < kThreads; ++t) {
      readers.emplace_back([&, t] {
        // Counting from t + 1 keeps the seed from being zero, a state the shifts below could never
        // leave, and gives each thread its own sequence of ranges.
        std::uint64_t random = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(t + 1);
        const auto next = [&random](std::uint64_t below) {
          random ^= random << 13;
          random ^= random >> 7;
          random ^= random << 17;
          return random % below;
        };
        std::vector<char> buffer(kLongestRead);
        // All start together, so that their reads overlap.
        ++ready;
        while (ready < kThreads) {
          std::this_thread::yield();
        }
        for (int i = 0; i < kReadsEach && faults[t].empty(); ++i) {
          // Some ranges run past the end, and some start there.
          const std::size_t offset = next(kSize + kLongestRead / 2);
          // From 1 to kLongestRead bytes, so the range fits the buffer exactly at its longest.
          const std::size_t length = 1 + next(kLongestRead);
          const Result<std::size_t> got =
              file.value().readAt(static_cast<std::int64_t>(offset), {buffer.data(), length});
          // A read is cut off at the end of the file: 500 bytes asked for 100 before the end must
          // give 100, and a range starting at or past the end must give 0 without an error. The
          // zero case also skips the comparison of bytes, where substr would throw for an offset
          // beyond the contents.
          const std::size_t expected = offset < kSize ? std::min(length, kSize - offset) : 0;
          const std::string range = std::to_string(length) + " at " + std::to_string(offset);
          if (!got.ok()) {
            faults[t] = range + ": " + got.error().message();
          } else if (got.value() != expected) {
            faults[t] = range + ": " + std::to_string(got.value()) + " bytes, not " +
                        std::to_string(expected);
          } else if (expected > 0 && std::string_view(buffer.data(), expected) !=
                                         std::string_view(contents).substr(offset, expected)) {
            faults[t] = range + ": other bytes";
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t], "") << "thread " << t;
  }
}

}  // namespace
}  // namespace kivpak
