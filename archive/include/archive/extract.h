#pragma once
// Writes every member of a scanned backup into a new or empty folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/lost_member.h"
#include "archive/progress.h"
#include "archive/restore.h"
#include "archive/scanner.h"

namespace kivpak {

// When a group of complete members is committed at the latest. Each flush
// of a group costs a commit of the file system's journal whatever the group
// holds: a group of small files is bounded by what its flush writes (a file
// counts as at least a block), not by a count that the bytes would keep far
// below their own limit.
struct groupLimits {
  std::size_t files = 16384;
  std::int64_t bytes = 64 << 20;
  std::int64_t ageNs = 1'000'000'000;
};

// How an extraction makes its files durable.
struct extractOptions {
  // False: each member is flushed to the device, renamed and reported on its
  // own. True: complete members wait in a group (at most groupLimit's files,
  // bytes or age) that one flush makes durable before each is renamed and
  // reported in archive order; the result is the same. Either way, the
  // renames are made durable before the extraction returns.
  bool groupCommits = false;
  // Members written at once on worker threads, each into its own temporary
  // file; they still go into place in archive order. 1: all on the calling
  // thread.
  unsigned jobs = 1;
  // Set: a member whose data fails to read or decode is lost instead of
  // ending the job; its temporary file is removed and the next member
  // follows. Failures of the destination still end the job.
  lostFunc onLost;
  // When a group is committed at the latest.
  groupLimits groupLimit;
  // Set: the destination may hold files, and these rules decide, once per
  // final name on the last member of that name, what is written over them.
  // Nothing the backup does not name is removed or changed. A plan comes
  // first: with any clash, nothing is written. A file replaced keeps its
  // permission bits and owner (its attributes on Windows); where the process
  // may set owners, a new file or folder takes its folder's. Temporary files
  // an earlier run left beside the planned names are removed.
  std::optional<restoreRules> overwrite;
  // With overwrite rules: members left out of the restore by name ("\\"
  // between folders). What is at their names stays, but the temporary files
  // an earlier run left beside them go as well.
  std::vector<std::string> leftOut;
};

struct extractResult {
  std::int64_t filesWritten = 0;  // members completely written and moved into place
  Error error;                    // none when every member was written
  // With overwrite rules: what became of the final names, the clashes that
  // stopped the restore before it began (error is then the first), and the
  // short temporary names of an earlier run that were left (as shown).
  restoreCounts counts = {};
  std::vector<restoreClash> clashes = {};
  std::vector<std::string> unclaimed = {};
  // With overwrite rules: the names whose file appeared or changed after the
  // plan and stayed, as the rules decided again (as shown, in archive order).
  std::vector<std::string> keptAsFound = {};
  // A restore that replaces files writes every member first and renames
  // them only once all are written. Set when it failed before the first
  // rename: the destination is exactly as it was.
  bool nothingChanged = false;
  // Of such a restore: the members it had to rename into place (of which
  // filesWritten were, when it stopped during its renames).
  std::int64_t toPlace = 0;
};

// Extracts info's members, in archive order, from the backup at backupPath
// into destination (created with its parents when missing, refused unless an
// empty real folder). Reports progress through callback (may be empty) on the
// calling thread. Checks ctx before each member and each read of member data;
// a cancelled job ends with errCancelled() itself.
// Everything below the destination is created, renamed and timed relative
// to folder handles, never through a link, so a link planted in the
// destination meanwhile leads nothing outside it. Open files and folders stay
// below a small bound whatever the number of members. Folders made only for
// members after the one that failed are removed again.
// Errors: "No backup has been loaded" (info null), the encrypted-backup
// refusal, the unsupported-compression error, ensureEmptyDir's errors, the
// backup's open error, the destination's open error, errCancelled(), "Unsafe
// file path: %s", a folder creation error, "Cannot create %s: %w", "Error
// extracting %s: %w" (also for a member whose folders meet a link), "The
// files are in place, but the changes to their folders could not be made
// durable: %w" (the flushes after the last member).
// Every temporary file it created is renamed or deleted when it returns.
// clock paces the reports; tests step it.
extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback,
                             const monotonicClock& clock = steadyNanoseconds,
                             const extractOptions& options = {});

// The same, reading every member through the backup that info was scanned
// from, by every thread.
extractResult extractArchive(std::stop_token ctx, const backupFile& backup,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback,
                             const monotonicClock& clock = steadyNanoseconds,
                             const extractOptions& options = {});

// Creates path (with its parents) when nothing is there; otherwise succeeds
// only for a real, empty folder. Errors: "The destination must be a normal
// folder" (a file, a link, a device, anything but a folder on a disk), "The
// destination folder is not empty. ..." (any entry at all), or the file
// system's error.
Error ensureEmptyDir(const std::string& path);

}  // namespace kivpak
