// Reading ahead of a walk: which files are decoded, which are handed to the
// kernel and which are kept for the reader's read, within the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "read_ahead.h"

namespace kivpak::mount {
namespace {

std::string bytesOf(std::size_t member, std::uint64_t size) {
  return std::string(size, static_cast<char>('a' + member % 26));
}

// Decodes member m as bytesOf(m), fails for those in failing; the kernel
// takes a file once told that it has seen it (all, when seesAll).
class fakeKernel {
 public:
  explicit fakeKernel(bool seesAll) : seesAll_(seesAll) {}

  decodeMember decoder(std::vector<walkFile> walk, std::set<std::size_t> failing = {}) {
    return [this, walk, failing](std::size_t member) -> Result<decodedMember> {
      {
        const std::lock_guard lock(mu_);
        decoded_.insert(member);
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
      const std::lock_guard lock(mu_);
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

  // What the kernel took, once it holds count files (or after a while).
  std::set<std::size_t> taken(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_.size() >= count; });
    return taken_;
  }

  std::set<std::size_t> decoded() {
    const std::lock_guard lock(mu_);
    return decoded_;
  }

 private:
  bool seesAll_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::size_t> seen_, taken_, decoded_;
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

// One thread, so that the decodings run in the order they were asked for:
// waiting for one waits for all before it.
TEST(readAheadTest, theNextFilesGoToTheKernelButOneInEachPaceWaitsForItsRead) {
  fakeKernel kernel(true);
  const std::vector<walkFile> walk = walkOf(60);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  std::set<std::size_t> expected;
  for (std::size_t place = 1; place <= kReadAheadFiles; ++place) {
    if (place % kReadAheadPace != kReadAheadPace - 1) {
      expected.insert(place);
    }
  }
  EXPECT_EQ(kernel.taken(expected.size()), expected);
  EXPECT_EQ(kernel.decoded().size(), kReadAheadFiles);
  // The file kept for its read is read from here, from any offset.
  const std::size_t kept = kReadAheadPace - 1;
  std::string part(10, '\0');
  EXPECT_EQ(ahead.read(kept, 100, part), 10u);
  EXPECT_EQ(part, bytesOf(kept, 10));
  EXPECT_EQ(readAll(ahead, kept), bytesOf(kept, 100 + kept));
  EXPECT_EQ(readAll(ahead, 0), "(not held)");  // the reader's own: it decodes it itself
  // Its read asks for the files after it, each once.
  ahead.reading(kept);
  const std::size_t last = kept + kReadAheadFiles;
  EXPECT_EQ(readAll(ahead, last), bytesOf(last, 100 + last));
  for (std::size_t place = kReadAheadFiles + 1; place < last; ++place) {
    expected.insert(place);
  }
  EXPECT_EQ(kernel.taken(expected.size()), expected);
  EXPECT_EQ(kernel.decoded().size(), last);
}

TEST(readAheadTest, aFileTheKernelHasNotSeenIsKeptUntilItHas) {
  fakeKernel kernel(false);
  const std::vector<walkFile> walk = walkOf(8);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1);
  ahead.reading(0);
  EXPECT_EQ(readAll(ahead, 7), bytesOf(7, 107));  // waits for its decoding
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
  EXPECT_EQ(readAll(ahead, 5), bytesOf(5, 105));
  EXPECT_EQ(readAll(ahead, 4), "(not held)");  // its reader decodes it, and says why
  EXPECT_EQ(kernel.decoded(), (std::set<std::size_t>{1, 4, 5}));
}

TEST(readAheadTest, heldBytesStayWithinTheBound) {
  fakeKernel kernel(false);  // nothing leaves for the kernel
  const std::vector<walkFile> walk = walkOf(20);
  readAhead ahead(walk, kernel.decoder(walk), kernel.deliverer(), 1, 101 + 102 + 103);
  ahead.reading(0);
  EXPECT_EQ(readAll(ahead, 3), bytesOf(3, 103));
  EXPECT_EQ(kernel.decoded(), (std::set<std::size_t>{1, 2, 3}));
  // A file read to its end goes, and the reader passing lets go of the rest.
  ahead.reading(3);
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

}  // namespace
}  // namespace kivpak::mount
