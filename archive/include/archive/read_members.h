#pragma once
// Reads members of a scanned backup without writing files: to stream them
// somewhere, or to check that every one decodes.

#include <span>
#include <stop_token>
#include <string>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/lost_member.h"
#include "archive/progress.h"
#include "archive/scanner.h"

namespace kivpak {

// Receives a member's decoded bytes, a buffer at a time.
class byteSink {
 public:
  virtual ~byteSink() = default;
  // Takes the whole buffer, or fails.
  virtual Error write(std::span<const char> data) = 0;
};

// Decodes members of info, in the order given, through the same decoders and
// checks as extraction, and hands each one's bytes to sink. Progress goes to
// callback (may be empty) as in extraction, a member counting as done once
// all its bytes passed every check; the totals are info's.
// Errors: the backup refusals of extractArchive (no backup, encrypted,
// unsupported compression, the backup's open error), errCancelled(),
// "Error extracting %s: %w" for the first member that fails, or the sink's
// own error as it stands.
Error readMembers(std::stop_token ctx, const std::string& backupPath, const archiveInfo* info,
                  std::span<const archiveEntry* const> members, byteSink& sink,
                  const progressFunc& callback, const monotonicClock& clock = steadyNanoseconds);

// How the members of a read reach the sink.
enum class readOrder {
  // Up to jobs members at once, from several threads, their buffers
  // interleaving: for sinks that keep nothing (a check).
  interleaved,
  // One member after another, in the order given; a large bzip2 member is
  // still decoded on up to jobs threads.
  kept,
};

// The same through the backup that info was scanned from, on up to jobs
// threads, the members reaching sink as order says. With onLost set, a member
// whose data fails to read or decode is lost instead of ending the job (the
// bytes it gave sink stay given).
Error readMembers(std::stop_token ctx, const backupFile& backup, const archiveInfo* info,
                  std::span<const archiveEntry* const> members, byteSink& sink, unsigned jobs,
                  readOrder order, const progressFunc& callback,
                  const monotonicClock& clock = steadyNanoseconds, const lostFunc& onLost = {});

}  // namespace kivpak
