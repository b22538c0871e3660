/*
 * Sends the data of the chosen members of a backup to a single sink, in the order given and
 * stopping at the first failure, with a stop request checked before each member.
 */
#include "archive/read_members.h"

#include "archive/messages.h"
#include "fs/file.h"
#include "member_writer.h"

namespace kivpak {

Error readMembers(std::stop_token ctx, const std::string& backupPath, const archiveInfo* info,
                  std::span<const archiveEntry* const> members, byteSink& sink,
                  const progressFunc& callback, const monotonicClock& clock) {
  const Result<std::string> compression = readableCompression(info);
  if (!compression.ok()) {
    return compression.error();
  }
  const Result<fs::readOnlyFile> backup = fs::readOnlyFile::open(backupPath);
  if (!backup.ok()) {
    return backup.error();
  }
  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  // A sink's failure is its own, never the member's.
  struct watchedSink final : byteSink {
    explicit watchedSink(byteSink& to) : inner(to) {}
    Error write(std::span<const char> data) override {
      // Recorded as well as returned, so that the loop below can tell a sink failure from a member
      // failure once writeMember has come back.
      failure = inner.write(data);
      return failure;
    }
    byteSink& inner;
    Error failure;
  } watched(sink);
  for (const archiveEntry* entry : members) {
    if (ctx.stop_requested()) {
      return errCancelled();
    }
    const std::function<void()> onRead = [&] { reporter.report(entry->name, false); };
    const Error failed = writeMember(
        {watched, backup.value(), ctx, processed, onRead, *entry, compression.value(), processed});
    // Looked at before failed, so that the sink's own error goes back unchanged, without the
    // member's name around it.
    if (watched.failure) {
      return watched.failure;
    }
    if (failed) {
      // A stop may come while a member is being read, so a failure after one is reported as a
      // cancellation.
      return ctx.stop_requested() ? errCancelled()
                                  : fail(msg::kErrorExtracting, {entry->name, failed.message()});
    }
    reporter.countWritten();
    reporter.report(entry->name, true);
  }
  return {};
}

}  // namespace kivpak
