/*
 * Checks how an extraction reports its progress and counts the bytes it reads. The reporter tests
 * move a fake clock by hand and collect the reports that pass, so the timing is exact and nothing
 * sleeps. The reader tests wrap a scripted source and watch the shared byte counter, the hook and
 * the number of reads. The last test pins how a cancellation is told from other errors.
 */
#include "extraction/progress_internal.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivpak {
namespace {

// The fake clock counts nanoseconds, so the interval of 110 ms is 110 * kMs.
constexpr std::int64_t kMs = 1'000'000;

class ThrottledReporter : public testing::Test {
 protected:
  ThrottledReporter() {
    info_.entries.resize(4);
    info_.bytes = 1000;
  }
  // The reporter must see later changes of info_, processed_ and now_: the tests alter them after
  // this call and expect the next report to show it.
  throttledReporter make() {
    return throttledReporter([this](extractProgress p) { reports_.push_back(std::move(p)); }, info_,
                             processed_, [this] { return now_; });
  }

  archiveInfo info_;
  std::int64_t processed_ = 0;
  std::int64_t now_ = 5 * kMs;
  std::vector<extractProgress> reports_;
};

// The calls come at 5, 114, 115, 116, 225 and 226 ms. Those at 114 and 225 are dropped, each 109
// ms after the last report that passed.
TEST_F(ThrottledReporter, PassesAtMostOneReportEvery110Milliseconds) {
  throttledReporter reporter = make();
  reporter.report("a", false);  // the first report always passes
  now_ += 109 * kMs;
  reporter.report("a", false);
  now_ += 1 * kMs;  // exactly 110 ms after the last one that passed
  reporter.report("b", false);
  now_ += 1 * kMs;
  reporter.report("b", true);  // forced: passes and restarts the interval
  now_ += 109 * kMs;
  reporter.report("c", false);
  now_ += 1 * kMs;
  reporter.report("c", false);
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[0].current, "a");
  EXPECT_EQ(reports_[1].current, "b");
  EXPECT_EQ(reports_[2].current, "b");
  EXPECT_EQ(reports_[3].current, "c");
}

TEST_F(ThrottledReporter, FillsEveryField) {
  throttledReporter reporter = make();
  processed_ = 333;
  reporter.countWritten();
  reporter.report("d\\e.txt", true);
  ASSERT_EQ(reports_.size(), 1u);
  const extractProgress& p = reports_[0];
  EXPECT_EQ(p.percent, 33);  // truncated toward zero
  EXPECT_EQ(p.done, 1);
  EXPECT_EQ(p.total, 4);
  EXPECT_EQ(p.current, "d\\e.txt");
  EXPECT_EQ(p.processedBytes, 333);
  EXPECT_EQ(p.totalBytes, 1000);
}

TEST_F(ThrottledReporter, PercentIsZeroWithoutBytesAndCappedAt100) {
  throttledReporter reporter = make();
  // 1500 of 1000 bytes would be 150 percent. The second report has a total of 0, which must give 0
  // and not a division by zero.
  processed_ = 1500;
  reporter.report("x", true);
  info_.bytes = 0;
  reporter.report("x", true);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].percent, 100);
  EXPECT_EQ(reports_[1].percent, 0);
}

TEST_F(ThrottledReporter, WithoutCallbackNothingHappensAndTheClockIsNotRead) {
  int clockReads = 0;
  throttledReporter reporter(nullptr, info_, processed_, [&] {
    ++clockReads;
    return now_;
  });
  reporter.report("x", false);
  reporter.report("x", true);
  EXPECT_EQ(clockReads, 0);
}

// A source that returns a fixed count and error once.
class scriptedSource final : public byteSource {
 public:
  scriptedSource(std::size_t count, Error error) : count_(count), error_(std::move(error)) {}
  // Claims count_ bytes without filling the buffer; the tests look at the counting, not at the
  // data.
  readResult read(std::span<char>) override {
    ++reads;
    return {count_, error_};
  }
  int reads = 0;

 private:
  std::size_t count_;
  Error error_;
};

// The stop comes before the first read, so the reader has to check its token before it asks the
// source.
TEST(CountReader, CancelledReadTouchesNothing) {
  scriptedSource input(10, {});
  std::stop_source stop;
  std::int64_t processed = 7;
  int hooks = 0;
  countReader reader(input, stop.get_token(), processed, [&] { ++hooks; });
  stop.request_stop();
  char buffer[16];
  const readResult r = reader.read(buffer);
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(r.error.is(errCancelled()));
  EXPECT_EQ(processed, 7);
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(input.reads, 0);
}

TEST(CountReader, BytesThatComeWithAnErrorAreCountedAndReported) {
  const Error broken = Error::make("disk on fire");
  scriptedSource input(100, broken);
  std::stop_source stop;
  std::int64_t processed = 0;
  int hooks = 0;
  countReader reader(input, stop.get_token(), processed, [&] { ++hooks; });
  char buffer[128];
  const readResult r = reader.read(buffer);
  EXPECT_EQ(r.count, 100u);
  EXPECT_TRUE(r.error.is(broken));
  EXPECT_EQ(processed, 100);
  EXPECT_EQ(hooks, 1);
}

// Equal text is not enough, so an error that merely reads the same is not taken for a
// cancellation.
TEST(ErrCancelled, IsRecognisedByIdentityNotByText) {
  EXPECT_EQ(errCancelled().message(), "Extraction was cancelled");
  EXPECT_TRUE(errCancelled().is(errCancelled()));
  EXPECT_FALSE(Error::make("Extraction was cancelled").is(errCancelled()));
}

}  // namespace
}  // namespace kivpak
