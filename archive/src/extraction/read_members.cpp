/*
 * Decodes members into one sink supplied by the caller. The overload taking a path opens the
 * backup and hands over to the main one, which gives runMembers two steps: write decodes a member
 * through a watchedSink, and take reports it or passes its loss to onLost. A failure of the sink
 * itself is returned as it came, while a member's own failure goes through memberFailure or is
 * recorded as a loss.
 */
#include "archive/read_members.h"

#include <algorithm>

#include "archive/messages.h"
#include "extraction/member_pipeline.h"
#include "extraction/member_writer.h"
#include "fs/file.h"

namespace kivpak {
namespace {

// Tells a sink's own failure from the member's.
class watchedSink final : public byteSink {
 public:
  explicit watchedSink(byteSink& inner) : inner_(inner) {}
  Error write(std::span<const char> data) override {
    failure = inner_.write(data);
    return failure;
  }
  Error failure;

 private:
  byteSink& inner_;
};

// Nothing to keep of a member read; lost holds why it was lost, when the
// job keeps going past members whose data fails.
struct readMember {
  Error lost;
};

}  // namespace

Error readMembers(std::stop_token ctx, const backupFile& backup, const archiveInfo* info,
                  std::span<const archiveEntry* const> members, byteSink& sink, unsigned jobs,
                  readOrder order, const progressFunc& callback, const monotonicClock& clock,
                  const lostFunc& onLost) {
  const Result<std::string> compression = readableCompression(info);
  if (!compression.ok()) {
    return compression.error();
  }
  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  memberSteps<readMember> steps;
  steps.write = [&](std::size_t index, const std::stop_token& stop, std::int64_t& drawn,
                    const std::function<void()>& onRead) -> Result<readMember> {
    const archiveEntry& entry = *members[index];
    watchedSink watched(sink);
    const Error failed = writeMember({watched, backup.file(), stop, drawn, onRead, entry,
                                      compression.value(), 0, std::max(1u, jobs)});
    // Checked first, so that a failing sink is never passed to onLost as a member whose data
    // failed.
    if (watched.failure) {
      return watched.failure;
    }
    // After a stop request the error may be no more than the cancellation, so it is not recorded
    // as a loss.
    if (failed && onLost && !stop.stop_requested()) {
      return readMember{failed};
    }
    if (failed) {
      return memberFailure(ctx, entry, failed);
    }
    return readMember{};
  };
  steps.take = [&](std::size_t index, readMember read) -> Error {
    // lost is set only when onLost is, so the call needs no check; a lost member is not counted as
    // written.
    if (read.lost) {
      onLost(*members[index], read.lost);
      return {};
    }
    reporter.countWritten();
    reporter.report(members[index]->name, true);
    return {};
  };
  // With 8 jobs and kept order, one member runs at a time though writeMember is still given 8;
  // with 0 jobs both get 1.
  const unsigned atOnce = order == readOrder::kept ? 1 : std::max(1u, jobs);
  return runMembers(members, atOnce, ctx, reporter, processed, steps).error;
}

Error readMembers(std::stop_token ctx, const std::string& backupPath, const archiveInfo* info,
                  std::span<const archiveEntry* const> members, byteSink& sink,
                  const progressFunc& callback, const monotonicClock& clock) {
  if (const Result<std::string> compression = readableCompression(info); !compression.ok()) {
    return compression.error();
  }
  const Result<backupFile> backup = backupFile::open(backupPath);
  if (!backup.ok()) {
    return backup.error();
  }
  return readMembers(std::move(ctx), backup.value(), info, members, sink, 1, readOrder::kept,
                     callback, clock);
}

}  // namespace kivpak
