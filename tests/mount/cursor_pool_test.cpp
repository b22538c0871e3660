// Reads of one file through the shared cursors: whatever order the reads in
// flight reach them, each byte is decoded once and every read gets its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cursor_pool.h"

namespace kivpak::mount {
namespace {

constexpr std::uint64_t kRead = 128 * 1024;
constexpr std::uint64_t kSize = 24 * kRead + 1000;

char byteAt(std::uint64_t at) {
  return static_cast<char>(at * 7 % 251);
}

// Decodes the bytes byteAt gives, counting what it decodes: bytes passed
// over to reach an offset are decoded too, and an offset behind the
// decoding starts it again from the member's start.
struct decodeCount {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> cursors{0};
};

class countingCursor final : public memberCursor {
 public:
  explicit countingCursor(decodeCount& count, std::uint64_t size = kSize)
      : count_(count), size_(size) {
    ++count_.cursors;
  }
  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) override {
    if (offset < at_) {
      at_ = 0;
    }
    count_.bytes += offset - at_;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.size(), offset < size_ ? size_ - offset : 0));
    for (std::size_t i = 0; i < n; ++i) {
      buffer[i] = byteAt(offset + i);
    }
    count_.bytes += n;
    at_ = offset + n;
    return n;
  }

 private:
  decodeCount& count_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

std::unique_ptr<cursorPool> poolCounting(decodeCount& count, unsigned aheadThreads = 0,
                                         std::uint64_t size = kSize) {
  return std::make_unique<cursorPool>(
      [&count, size](std::size_t) { return std::make_unique<countingCursor>(count, size); },
      aheadThreads);
}

void expectBytes(const std::vector<char>& got, std::uint64_t offset, std::size_t n) {
  ASSERT_EQ(got.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(got[i], byteAt(offset + i)) << "at " << offset + i;
  }
}

std::vector<char> readAt(cursorPool& pool, std::uint64_t offset, std::uint64_t length = kRead) {
  std::vector<char> buffer(length);
  const Result<std::size_t> got = pool.read(0, offset, buffer);
  EXPECT_TRUE(got.ok());
  buffer.resize(got.ok() ? got.value() : 0);
  return buffer;
}

// The bytes decoded once bytes are, or after 20 s, whichever comes first:
// what the read-ahead has decoded by then.
std::uint64_t decodedBy(const decodeCount& count, std::uint64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count.bytes < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return count.bytes.load();
}

// Each pattern is the order in which the reads of the whole file, kRead
// each, reach the pool: read i asks for [i * kRead, (i + 1) * kRead).
struct orderCase {
  const char* name;
  std::vector<std::uint64_t> order;
};

TEST(cursorPool, readsInFlightInAnyNearOrderDecodeTheFileOnce) {
  const std::vector<orderCase> cases = {
      {"in order",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {"pairs swapped",
       {0, 2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15, 18, 17, 20, 19, 22, 21, 24, 23}},
      {"one read three behind",
       {0, 3, 1, 2, 4, 7, 5, 6, 8, 11, 9, 10, 12, 15, 13, 14, 16, 19, 17, 18, 20, 23, 21, 22, 24}},
      {"the later of a pair first, then the gap's end",
       {0, 1, 4, 3, 2, 5, 6, 9, 8, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 23}},
  };
  for (const unsigned aheadThreads : {0u, 1u}) {
    for (const orderCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (aheadThreads > 0 ? ", decoding ahead" : ""));
      decodeCount count;
      const auto pool = poolCounting(count, aheadThreads);
      for (const std::uint64_t i : c.order) {
        const std::uint64_t offset = i * kRead;
        expectBytes(readAt(*pool, offset), offset,
                    static_cast<std::size_t>(std::min(kRead, kSize - offset)));
      }
      EXPECT_EQ(count.bytes.load(), kSize);
      EXPECT_EQ(count.cursors.load(), 1);
    }
  }
}

TEST(cursorPool, aReadFarBehindStillGetsItsBytes) {
  decodeCount count;
  const auto pool = poolCounting(count);
  for (std::uint64_t i = 0; i < 20; ++i) {
    readAt(*pool, i * kRead);
  }
  // Further back than anything kept: decoded again, on a cursor of its own.
  expectBytes(readAt(*pool, 3 * kRead + 5, 1000), 3 * kRead + 5, 1000);
  // The straight reader goes on where it was, on its own cursor.
  const std::uint64_t before = count.bytes;
  expectBytes(readAt(*pool, 20 * kRead), 20 * kRead, kRead);
  EXPECT_EQ(count.bytes - before, kRead);
}

// A reader straight through finds the next reads' bytes decoded before it
// asks (kReadsAhead of them), and each of them served from what was kept.
TEST(cursorPool, aStraightReaderFindsTheNextReadsDecoded) {
  constexpr std::uint64_t kAhead = std::min(kReadsAhead * kRead, kAheadMost) / kRead;
  static_assert(kSize > (6 + kAhead) * kRead, "the file ends before the reads ahead");
  decodeCount count;
  const auto pool = poolCounting(count, 1);
  for (std::uint64_t i = 0; i < 3; ++i) {
    readAt(*pool, i * kRead);
  }
  const auto waitFor = [&](std::uint64_t bytes) { return decodedBy(count, bytes); };
  ASSERT_EQ(waitFor((3 + kAhead) * kRead), (3 + kAhead) * kRead)
      << "not " << kAhead << " reads decoded ahead within 20 s";
  expectBytes(readAt(*pool, 3 * kRead), 3 * kRead, kRead);
  // Read by read, it stays as far ahead.
  ASSERT_EQ(waitFor((4 + kAhead) * kRead), (4 + kAhead) * kRead);
  expectBytes(readAt(*pool, 4 * kRead), 4 * kRead, kRead);
  expectBytes(readAt(*pool, 5 * kRead), 5 * kRead, kRead);
  EXPECT_LE(count.bytes.load(), (6 + kAhead) * kRead)
      << "decoded again, or more than " << kAhead << " reads ahead";
  EXPECT_EQ(count.cursors.load(), 1);
}

// Reads as long as the read-ahead goes at most, so that it fills all it may
// keep ahead: bytes a read still to come has not taken are kept beside them,
// not let go for the read-ahead's.
TEST(cursorPool, aReadStillToComeKeepsItsBytesBesideAWholeReadAhead) {
  constexpr std::uint64_t kLong = kAheadMost / kReadsAhead;
  constexpr std::uint64_t kFile = (8 + kReadsAhead) * kLong;
  decodeCount count;
  const auto pool = poolCounting(count, 1, kFile);
  const auto readOf = [&](std::uint64_t i) {
    expectBytes(readAt(*pool, i * kLong, kLong), i * kLong, kLong);
  };
  readOf(0);
  readOf(1);
  ASSERT_EQ(decodedBy(count, 2 * kLong + kAheadMost), 2 * kLong + kAheadMost);
  // The fourth and fifth reads come before the third, each taking its bytes
  // from the read-ahead's, and the fifth one decodes on as far again.
  readOf(3);
  readOf(4);
  ASSERT_EQ(decodedBy(count, 5 * kLong + kAheadMost), 5 * kLong + kAheadMost);
  readOf(2);
  for (std::uint64_t i = 5; i * kLong < kFile; ++i) {
    readOf(i);
  }
  EXPECT_EQ(count.bytes.load(), kFile) << "decoded again";
  EXPECT_EQ(count.cursors.load(), 1);
}

// A decoding that stops at a gate at blockFrom until the gate opens: a
// read-ahead held there is one that is running, and stays so.
struct decodeGate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int held = 0;

  void pass() {
    std::unique_lock lock(mu);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --held;
  }
  bool holdsOne() {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held > 0; });
  }
  void letThrough() {
    const std::lock_guard lock(mu);
    open = true;
    changed.notify_all();
  }
};

class gatedCursor final : public memberCursor {
 public:
  gatedCursor(decodeCount& count, decodeGate& gate, std::uint64_t blockFrom,
              std::uint64_t size = kSize)
      : inner_(count, size), gate_(gate), blockFrom_(blockFrom) {}
  Result<std::size_t> read(std::uint64_t offset, std::span<char> buffer) override {
    if (offset + buffer.size() > blockFrom_) {
      gate_.pass();
    }
    return inner_.read(offset, buffer);
  }

 private:
  countingCursor inner_;
  decodeGate& gate_;
  std::uint64_t blockFrom_;
};

// Opens the gate on the way out, whatever failed: the pool waits for the
// read-ahead it holds.
struct openOnExit {
  decodeGate& gate;
  ~openOnExit() { gate.letThrough(); }
};

// Whether read finishes while the gate still holds the read-ahead (else it
// is let through, for the read to end).
bool finishesWhileHeld(decodeGate& gate, const std::function<void()>& read) {
  std::future<void> done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    return true;
  }
  gate.letThrough();
  return false;
}

// A read-ahead running on one member's cursor holds up no read: not one of
// the bytes it kept before, nor one of another member whose read-ahead is
// queued behind it.
TEST(cursorPool, aRunningReadAheadHoldsUpOnlyTheReadsOfWhatItDecodes) {
  decodeCount count;
  decodeGate gate;
  // Member 0 stops at its sixth read; member 1 never.
  const auto pool = std::make_unique<cursorPool>(
      [&](std::size_t member) {
        return std::make_unique<gatedCursor>(count, gate, member == 0 ? 5 * kRead : kSize);
      },
      1);
  const openOnExit opener{gate};
  const auto readOf = [&](std::size_t member, std::uint64_t offset) {
    std::vector<char> buffer(kRead);
    const Result<std::size_t> got = pool->read(member, offset, buffer);
    EXPECT_TRUE(got.ok());
    buffer.resize(got.ok() ? got.value() : 0);
    return buffer;
  };
  for (std::uint64_t i = 0; i < 4; ++i) {
    expectBytes(readOf(0, i * kRead), i * kRead, kRead);
  }
  // Reads 5 and 6 are decoded ahead, the second held at the gate.
  ASSERT_TRUE(gate.holdsOne()) << "no read-ahead reached the gate within 20 s";
  EXPECT_TRUE(finishesWhileHeld(gate, [&] { expectBytes(readOf(0, 4 * kRead), 4 * kRead, kRead); }))
      << "a read of bytes kept waited for the read-ahead";
  EXPECT_TRUE(finishesWhileHeld(gate, [&] {
    for (std::uint64_t i = 0; i < 4; ++i) {
      expectBytes(readOf(1, i * kRead), i * kRead, kRead);
    }
  })) << "another member's reads waited for a read-ahead queued behind the one held";
}

// The kernel's reads of a large window, in flight together, reach the
// server in any order: one a few MiB past where a running read-ahead has
// got waits for it, rather than resume on a cursor of its own at a seek
// point with the slower decoder that resumes.
TEST(cursorPool, aReadWellPastARunningReadAheadWaitsForIt) {
  constexpr std::uint64_t kGate = 1024 * 1024;
  constexpr std::uint64_t kFar = kGate + 3 * 1024 * 1024;
  decodeCount count;
  decodeGate gate;
  const auto pool = std::make_unique<cursorPool>(
      [&](std::size_t) { return std::make_unique<gatedCursor>(count, gate, kGate, 2 * kFar); }, 1);
  const openOnExit opener{gate};
  for (std::uint64_t i = 0; i < 3; ++i) {
    expectBytes(readAt(*pool, i * kRead), i * kRead, kRead);
  }
  ASSERT_TRUE(gate.holdsOne()) << "no read-ahead reached the gate within 20 s";
  std::future<std::vector<char>> far =
      std::async(std::launch::async, [&] { return readAt(*pool, kFar); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pool->waitingForAhead() == 0 && count.cursors < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(count.cursors.load(), 1) << "resumed on a cursor of its own";
  gate.letThrough();
  expectBytes(far.get(), kFar, kRead);
  EXPECT_EQ(count.bytes.load(), kFar + kRead) << "decoded again";
}

TEST(cursorPool, readsFromManyThreadsGetTheirBytes) {
  decodeCount count;
  const auto pool = poolCounting(count, 1);
  cursorPool& poolRef = *pool;
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (std::uint64_t i = static_cast<std::uint64_t>(t) % 3; i * 4096 < kSize; i += 3) {
        const std::uint64_t offset = i * 4096 + static_cast<std::uint64_t>(t);
        std::vector<char> buffer(9000);
        const Result<std::size_t> got = poolRef.read(0, offset, buffer);
        for (std::size_t k = 0; got.ok() && k < got.value(); ++k) {
          wrong += buffer[k] != byteAt(offset + k);
        }
        wrong += !got.ok();
      }
    });
  }
  for (std::thread& r : readers) {
    r.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kivpak::mount
