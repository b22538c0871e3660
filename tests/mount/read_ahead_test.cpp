// Reading ahead of a walk: which files are decoded, which are handed to the
// kernel and which are kept for the reader's read, within the bound; and
// that neither a read nor the decoding ever waits for a hand-over, which
// may wait in the kernel for that very read.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "read_ahead.h"

namespace kivpak::mount {
namespace {

std::string bytesOf(std::size_t member, std::uint64_t size) {
  return std::string(size, static_cast<char>('a' + member % 26));
}

// How long a test waits for what the threads do before it says they never
// did it: a bound on a failing test, never a measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

// Decodes member m as bytesOf(m), fails for those in failing, and holds the
// decodings in stalledDecodes until let go; the kernel takes a file once
// told that it has seen it (all, when seesAll), and holds the hand-overs in
// stalledHandOvers until let go, as a page a pending read holds would.
class fakeKernel {
 public:
  explicit fakeKernel(bool seesAll, std::set<std::size_t> stalledDecodes = {},
                      std::set<std::size_t> stalledHandOvers = {})
      : seesAll_(seesAll),
        stalledDecodes_(std::move(stalledDecodes)),
        stalledHandOvers_(std::move(stalledHandOvers)) {}
  ~fakeKernel() { letGo(); }

  decodeMember decoder(std::vector<walkFile> walk, std::set<std::size_t> failing = {}) {
    return [this, walk, failing](std::size_t member) -> Result<decodedMember> {
      {
        std::unique_lock lock(mu_);
        decoded_.insert(member);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !stalledDecodes_.contains(member) || letGo_; });
      }
      if (failing.contains(member)) {
        return fail("damaged");
      }
      for (const walkFile& f : walk) {
        if (f.member == member) {
          decodedMember d{std::make_unique<char[]>(f.size), f.size};
          std::memcpy(d.bytes.get(), bytesOf(member, f.size).data(), f.size);
          return d;
        }
      }
      return fail("no such member");
    };
  }

  deliverMember deliverer() {
    return [this](std::size_t member, std::span<const char> bytes) {
      std::unique_lock lock(mu_);
      offered_.insert(member);
      changed_.notify_all();
      changed_.wait(lock, [&] { return !stalledHandOvers_.contains(member) || letGo_; });
      if (!seesAll_ && !seen_.contains(member)) {
        return false;
      }
      EXPECT_EQ(std::string(bytes.data(), bytes.size()), bytesOf(member, bytes.size()));
      taken_.insert(member);
      changed_.notify_all();
      return true;
    };
  }

  void see(std::size_t member) {
    const std::lock_guard lock(mu_);
    seen_.insert(member);
  }

  // Lets every stalled decoding and hand-over go on.
  void letGo() {
    const std::lock_guard lock(mu_);
    letGo_ = true;
    changed_.notify_all();
  }

  // What the kernel took, once it holds count files (or after kPatience).
  std::set<std::size_t> taken(std::size_t count) { return once(taken_, count); }
  // What was offered to it, taken or not: their decoding is over.
  std::set<std::size_t> offered(std::size_t count) { return once(offered_, count); }
  // What was decoded or is being decoded.
  std::set<std::size_t> decoded(std::size_t count = 0) { return once(decoded_, count); }

 private:
  std::set<std::size_t> once(const std::set<std::size_t>& set, std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kPatience, [&] { return set.size() >= count; });
    return set;
  }

  bool seesAll_;
  std::set<std::size_t> stalledDecodes_, stalledHandOvers_;
  bool letGo_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::size_t> seen_, taken_, offered_, decoded_;
};

// Files 0..count-1 in the walk, member i at place i, size 100 + i.
std::vector<walkFile> walkOf(std::size_t count) {
  std::vector<walkFile> walk;
  for (std::size_t i = 0; i < count; ++i) {
    walk.push_back({i, 100 + i});
  }
  return walk;
}

std::string readAll(readAhead& ahead, std::size_t member) {
  std::string out(4096, '\0');
  const std::optional<std::size_t> got = ahead.read(member, 0, out);
  if (!got) {
    return "(not held)";
  }
  out.resize(*got);
  return out;
}

// places first..last that are handed to the kernel: all but one in each pace.
std::set<std::size_t> handedOver(std::size_t first, std::size_t last) {
  std::set<std::size_t> places;
  for (std::size_t place = first; place <= last; ++place) {
    if (place % kReadAheadPace != kReadAheadPace - 1) {
      places.insert(place);
    }
  }
  return places;
}

// One thread, so that the decodings run in the order they were asked for:
// once a file is offered to the kernel, those before it are decoded.
TEST(readAheadTest, theNextFilesGoToTheKernelButOneInEachPaceWaitsForItsRead) {
  fakeKernel kernel(true);
  const std::vector<walkFile> walk = walkOf(60);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  std::set<std::size_t> expected = handedOver(1, kReadAheadFiles);
  EXPECT_EQ(kernel.taken(expected.size()), expected);
  EXPECT_EQ(kernel.decoded().size(), kReadAheadFiles);
  // The file kept for its read is read from here, from any offset.
  const std::size_t kept = kReadAheadPace - 1;
  std::string part(10, '\0');
  EXPECT_EQ(ahead.read(kept, 100, part), 10u);
  EXPECT_EQ(part, bytesOf(kept, 10));
  EXPECT_EQ(readAll(ahead, kept), bytesOf(kept, 100 + kept));
  EXPECT_EQ(readAll(ahead, 0), "(not held)");  // the reader's own: it decodes it itself
  // A reader further on asks for the files after it, each once.
  const std::size_t further = kept + 1;
  ahead.reading(further);
  const std::size_t last = further + kReadAheadFiles;
  const std::set<std::size_t> more = handedOver(kReadAheadFiles + 1, last);
  expected.insert(more.begin(), more.end());
  EXPECT_EQ(kernel.taken(expected.size()), expected);
  EXPECT_EQ(kernel.decoded().size(), last);
  for (const std::size_t keptToo : {2 * kReadAheadPace - 1, 3 * kReadAheadPace - 1}) {
    EXPECT_EQ(readAll(ahead, keptToo), bytesOf(keptToo, 100 + keptToo));
  }
}

TEST(readAheadTest, aFileTheKernelHasNotSeenIsKeptUntilItHas) {
  fakeKernel kernel(false);
  const std::vector<walkFile> walk = walkOf(8);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  EXPECT_EQ(kernel.offered(7).size(), 7u);
  EXPECT_EQ(readAll(ahead, 7), bytesOf(7, 107));
  EXPECT_EQ(kernel.taken(0), std::set<std::size_t>{});
  kernel.see(3);
  kernel.see(4);
  ahead.seen([](std::size_t member) { return member == 3 || member == 4; });
  EXPECT_EQ(kernel.taken(2), (std::set<std::size_t>{3, 4}));
  EXPECT_EQ(readAll(ahead, 5), bytesOf(5, 105));
}

TEST(readAheadTest, failuresLargeAndEmptyFilesAreLeftToTheReader) {
  fakeKernel kernel(false);
  std::vector<walkFile> walk = walkOf(6);
  walk[2].size = kReadAheadLargest + 1;
  walk[3].size = 0;
  readAhead ahead(walk, kernel.decoder(walk, {4}), kernel.deliverer(), 1);
  ahead.reading(0);
  EXPECT_EQ(kernel.offered(2), (std::set<std::size_t>{1, 5}));
  EXPECT_EQ(readAll(ahead, 5), bytesOf(5, 105));
  EXPECT_EQ(readAll(ahead, 4), "(not held)");  // its reader decodes it, and says why
  EXPECT_EQ(kernel.decoded(), (std::set<std::size_t>{1, 4, 5}));
}

TEST(readAheadTest, heldBytesStayWithinTheBound) {
  fakeKernel kernel(false);  // nothing leaves for the kernel
  const std::vector<walkFile> walk = walkOf(20);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1, 101 + 102 + 103);
  ahead.reading(0);
  EXPECT_EQ(kernel.offered(3), (std::set<std::size_t>{1, 2, 3}));
  EXPECT_EQ(readAll(ahead, 3), bytesOf(3, 103));
  // A file read to its end goes, and the reader passing lets go of the rest.
  ahead.reading(3);
  EXPECT_EQ(kernel.offered(5), (std::set<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(readAll(ahead, 5), bytesOf(5, 105));
  EXPECT_EQ(readAll(ahead, 6), "(not held)");  // 104 + 105 + 106 would pass the bound
  EXPECT_EQ(kernel.decoded(), (std::set<std::size_t>{1, 2, 3, 4, 5}));
}

TEST(readAheadTest, withoutThreadsNothingIsReadAhead) {
  fakeKernel kernel(true);
  const std::vector<walkFile> walk = walkOf(4);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 0);
  ahead.reading(0);
  EXPECT_EQ(readAll(ahead, 1), "(not held)");
  EXPECT_TRUE(kernel.decoded().empty());
}

// A hand-over that waits in the kernel (for a page a pending read holds)
// holds up neither the decoding of the next files nor their reads.
TEST(readAheadTest, aHandOverThatWaitsHoldsUpNoDecodingAndNoRead) {
  fakeKernel kernel(true, {}, {1});
  const std::vector<walkFile> walk = walkOf(8);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  EXPECT_EQ(kernel.offered(1), std::set<std::size_t>{1});
  if (kernel.decoded(7).size() != 7) {
    kernel.letGo();
    FAIL() << "the decoding waited for a hand-over";
  }
  // Decoded before the last began, behind the hand-over that waits: read
  // from here.
  for (std::size_t member = 2; member < 7; ++member) {
    EXPECT_EQ(readAll(ahead, member), bytesOf(member, 100 + member)) << member;
  }
  EXPECT_EQ(kernel.taken(0), std::set<std::size_t>{});
  kernel.letGo();
}

// A read never waits for the threads: a file being decoded, or queued behind
// it, the reader decodes itself, and the threads leave a queued one alone.
TEST(readAheadTest, aReadNeverWaitsForTheDecoding) {
  fakeKernel kernel(true, {2});
  const std::vector<walkFile> walk = walkOf(8);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  ASSERT_EQ(kernel.decoded(2), (std::set<std::size_t>{1, 2}));  // 2 stalls, 3 on waits
  // Should a read wait, the stall ends after kPatience, and the test fails.
  std::mutex mu;
  std::condition_variable done;
  bool readsOver = false, hung = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!done.wait_for(lock, kPatience, [&] { return readsOver; })) {
      hung = true;
      kernel.letGo();
    }
  });
  const std::string decoding = readAll(ahead, 2);
  const std::string queued = readAll(ahead, 3);
  {
    const std::lock_guard lock(mu);
    readsOver = true;
  }
  done.notify_all();
  watchdog.join();
  EXPECT_FALSE(hung) << "a read waited for the decoding";
  EXPECT_EQ(decoding, "(not held)");
  EXPECT_EQ(queued, "(not held)");
  kernel.letGo();
  // 2 and 3 are the reader's: the kernel asks for them itself.
  EXPECT_EQ(kernel.offered(5), (std::set<std::size_t>{1, 4, 5, 6, 7}));
  EXPECT_FALSE(kernel.decoded().contains(3));
}

}  // namespace
}  // namespace kivpak::mount
