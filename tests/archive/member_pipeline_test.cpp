/*
 * Drives runMembers with lambdas in place of a real extraction, so what each step was given can be
 * checked directly. A test fills an archiveInfo, points a list of members at its entries, and
 * hands over a memberSteps whose write yields a result for an index and whose take receives these
 * results. The checks rest on notes the lambdas leave in local variables: write takes a mutex for
 * them, as workers may run it at once, while take, expected in archive order and one call at a
 * time, needs none. The returned pipelineEnd tells where the job stopped and with which error.
 */
#include "extraction/member_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kivpak {
namespace {

// Members that ask for no work are written on the calling thread, the rest
// on workers; however they mix, each is written once and all are taken in
// archive order.
struct quickCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing; index is the
  // member's place in the list.
  bool (*quick)(std::size_t index);
};

// longStretches changes every 40 members: 0 to 39 are not quick (39 / 40 = 0), 40 to 79 are (40 /
// 40 = 1), 80 to 119 are not again.
const quickCase kQuickCases[] = {
    {"none", [](std::size_t) { return false; }},
    {"all", [](std::size_t) { return true; }},
    {"alternating", [](std::size_t i) { return i % 2 == 0; }},
    {"longStretches", [](std::size_t i) { return (i / 40) % 2 == 1; }},
};

TEST(MemberPipeline, QuickMembersAreWrittenHereAndAllAreTakenInOrder) {
  archiveInfo info;
  for (int i = 0; i < 200; ++i) {
    // Every seventh member, 29 of the 200, is 300,000 bytes long and the rest 100, so that large
    // and small ones fall on both sides of the quick patterns.
    info.entries.push_back({"m" + std::to_string(i), 0, i % 7 == 0 ? 300'000 : 100, 0, ""});
  }
  std::vector<const archiveEntry*> members;
  for (const archiveEntry& entry : info.entries) {
    // These pointers lead into info.entries, which must be complete by now: a later push_back
    // could move the entries and leave the pointers dangling.
    members.push_back(&entry);
  }
  for (const quickCase& c : kQuickCases) {
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      // runMembers is called from this thread, so a quick member written under another id went to
      // a worker.
      const std::thread::id here = std::this_thread::get_id();
      std::mutex mu;
      std::vector<int> writes(members.size(), 0);
      std::vector<std::size_t> taken;
      std::vector<std::size_t> quickElsewhere;
      memberSteps<std::size_t> steps;
      steps.write = [&](std::size_t index, const std::stop_token&, std::int64_t& drawn,
                        const std::function<void()>&) -> Result<std::size_t> {
        const std::lock_guard lock(mu);
        ++writes[index];
        if (c.quick(index) && std::this_thread::get_id() != here) {
          quickElsewhere.push_back(index);
        }
        drawn = members[index]->length;
        // The index is its own result, which lets take notice a result that belongs to another
        // member.
        return index;
      };
      steps.take = [&](std::size_t index, std::size_t written) -> Error {
        EXPECT_EQ(index, written);
        taken.push_back(index);
        return {};
      };
      steps.quick = c.quick;
      // The reporter and runMembers are given the same counter, so it must outlive both and start
      // at 0 for each run.
      std::int64_t processed = 0;
      throttledReporter reporter({}, info, processed);
      const pipelineEnd end = runMembers(std::span<const archiveEntry* const>(members), jobs,
                                         std::stop_token{}, reporter, processed, steps);
      ASSERT_FALSE(end.error) << end.error.message();
      // Without an error the end is one past the last member, here 200.
      EXPECT_EQ(end.at, members.size());
      std::vector<std::size_t> inOrder(members.size());
      for (std::size_t i = 0; i < inOrder.size(); ++i) {
        inOrder[i] = i;
      }
      EXPECT_EQ(taken, inOrder);
      EXPECT_EQ(writes, std::vector<int>(members.size(), 1));
      // The message is put together only when the check fails, so front() is not reached while the
      // vector is empty.
      EXPECT_TRUE(quickElsewhere.empty()) << "first on a worker: " << quickElsewhere.front();
    }
  }
}

// A folder makes its files one at a time, so only a few workers write
// small members into one folder at once; members are still each written
// once and taken in order, in every mix of folders.
TEST(MemberPipeline, AFewWorkersAtATimeWriteIntoOneFolder) {
  const struct {
    const char* name;
    std::size_t perFolder;  // consecutive members in one folder
  } cases[] = {{"oneFolder", 400}, {"folderEveryRun", 16}, {"folderEveryMember", 1}};
  // With 400 members these make one folder, 25 folders of 16, and 400 folders of one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    archiveInfo info;
    for (std::size_t i = 0; i < 400; ++i) {
      // For example, member 17 at 16 per folder is "d1\m17", as 17 / 16 = 1.
      info.entries.push_back(
          {"d" + std::to_string(i / c.perFolder) + "\\m" + std::to_string(i), 0, 100, 0, ""});
    }
    std::vector<const archiveEntry*> members;
    for (const archiveEntry& entry : info.entries) {
      members.push_back(&entry);
    }
    const auto folderOf = [&](std::size_t index) {
      const std::string_view name = members[index]->name;
      // The view points into the entry's name, which stays put for the whole run, so it can serve
      // as a map key without a copy.
      return name.substr(0, name.find('\\'));
    };
    std::mutex mu;
    std::map<std::string_view, int> writing;
    int most = 0;
    std::vector<int> writes(members.size(), 0);
    std::vector<std::size_t> taken;
    memberSteps<std::size_t> steps;
    steps.write = [&](std::size_t index, const std::stop_token&, std::int64_t&,
                      const std::function<void()>&) -> Result<std::size_t> {
      {
        const std::lock_guard lock(mu);
        ++writes[index];
        // Counts this writer in before comparing, so most holds the highest number of writers seen
        // in one folder at the same moment.
        most = std::max(most, ++writing[folderOf(index)]);
      }
      // Sleeps with the mutex released: were it held until the count goes down again, writers
      // could not overlap and most would stay at 1.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const std::lock_guard lock(mu);
      --writing[folderOf(index)];
      return index;
    };
    steps.take = [&](std::size_t index, std::size_t) -> Error {
      taken.push_back(index);
      return {};
    };
    steps.folder = folderOf;
    std::int64_t processed = 0;
    throttledReporter reporter({}, info, processed);
    const pipelineEnd end = runMembers(std::span<const archiveEntry* const>(members), 8,
                                       std::stop_token{}, reporter, processed, steps);
    ASSERT_FALSE(end.error) << end.error.message();
    EXPECT_LE(most, static_cast<int>(folderGates::kWritersPerFolder));
    EXPECT_EQ(writes, std::vector<int>(members.size(), 1));
    std::vector<std::size_t> inOrder(members.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
      inOrder[i] = i;
    }
    EXPECT_EQ(taken, inOrder);
  }
}

// Regression: memory ran out again while a worker put a member's failure
// into words; the worker pool dropped what that threw, the member's run was
// never ready, and the job waited for it for ever.
TEST(MemberPipeline, MemoryRunningOutWhileAFailureIsToldEndsTheJobThere) {
  archiveInfo info;
  for (int i = 0; i < 10; ++i) {
    info.entries.push_back({"m" + std::to_string(i), 0, 100, 0, ""});
  }
  std::vector<const archiveEntry*> members;
  for (const archiveEntry& entry : info.entries) {
    members.push_back(&entry);
  }
  for (const unsigned jobs : {1u, 2u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::vector<std::size_t> taken;
    memberSteps<std::size_t> steps;
    steps.write = [](std::size_t index, const std::stop_token&, std::int64_t&,
                     const std::function<void()>&) -> Result<std::size_t> {
      // Members 0 to 2 succeed, so the job must still take those three and then end at member 3.
      if (index == 3) {
        faults::failAllocationAt(1);  // the next allocation: the failure's own
        throw std::bad_alloc();
      }
      return index;
    };
    steps.take = [&](std::size_t index, std::size_t) -> Error {
      taken.push_back(index);
      return {};
    };
    std::int64_t processed = 0;
    throttledReporter reporter({}, info, processed);
    // The job runs on a thread of its own so that this one can give up on it. Without
    // launch::async the call might be deferred, and wait_for would then never report it ready.
    std::future<pipelineEnd> ended = std::async(std::launch::async, [&] {
      return runMembers(std::span<const archiveEntry* const>(members), jobs, std::stop_token{},
                        reporter, processed, steps);
    });
    constexpr std::chrono::seconds kHangAfter{120};
    if (ended.wait_for(kHangAfter) != std::future_status::ready) {
      ADD_FAILURE() << "the job still waited for its members after " << kHangAfter.count() << " s";
      // A normal exit would hang as well, because the future's destructor waits for the job; _Exit
      // ends the process without running destructors.
      std::_Exit(1);  // its threads wait for good
    }
    const pipelineEnd end = ended.get();
    // Set back to 0 before the checks, which allocate strings and vectors themselves.
    faults::failAllocationAt(0);
    EXPECT_EQ(end.error.message(), "Error extracting m3: out of memory");
    EXPECT_EQ(end.at, 3u);
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
  }
}

}  // namespace
}  // namespace kivpak
