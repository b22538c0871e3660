#pragma once
// Salvage of a damaged backup: every intact member extracted (or decoded, to
// check), and a complete account of what was lost.

#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/error.h"
#include "archive/extract.h"
#include "archive/progress.h"
#include "archive/salvage.h"
#include "job/extraction_job.h"

namespace kivpak {

struct salvageRequest {
  memberSelection selection;
  // A compression name to read the members with, given by the user: needed
  // when damage came before the backup's package.json. Empty: the backup's.
  std::string compression;
};

struct salvageOutcome {
  // Members put into place (extraction) or decoded soundly (check).
  std::int64_t membersDone = 0;
  // The scan's damage and the members that failed to decode, in file order.
  // A member whose damaged size was vouched for by its decoder stays here,
  // not lost.
  std::vector<damage> damages;
  Error error;  // a refusal, the destination's failure or errCancelled()
  // On success: the members put into place that replaced an earlier one.
  std::vector<std::string> replaced = {};
  // With overwrite rules, as in jobOutcome.
  restoreCounts counts = {};
  std::vector<restoreClash> clashes = {};
  std::vector<std::string> unclaimed = {};
  std::vector<std::string> leftOut = {};
  std::vector<std::string> keptAsFound = {};
  bool nothingChanged = false;
  std::int64_t toPlace = 0;

  std::int64_t membersLost() const;
  // The bytes of the lost members (with their headers) and of the damaged runs.
  std::int64_t bytesLost() const;
};

// What a salvage reads: the walk's members, with those of a guessed length
// where a decoder will check them (in file order), and the walk's damage.
struct salvageScan {
  archiveInfo info;
  std::vector<damage> damages;
  std::set<std::int64_t> unsure;  // offsets of the members of info whose length is a guess
};

// The salvage walk over backup, read with compression (the user's; empty:
// the backup's). Refuses as a salvage job does: damage before the backup's
// package.json without a compression given, an unreadable compression, an
// encrypted backup.
Result<salvageScan> scanForSalvage(const backupFile& backup, const std::string& compression);

// Once every member was read: a member of a guessed length that decoded
// exactly (lost says which did not) is kept, and its data was no damage.
void keepExactGuesses(const archiveInfo& info, const std::set<std::int64_t>& unsure,
                      const std::function<bool(const archiveEntry&)>& lost,
                      std::vector<damage>& damages);

// Extracts what can be read of the backup into destination, as
// runExtractionJob does, past damage. Refuses before writing anything when
// damage came before the backup's package.json and request gives no
// compression, and refuses an encrypted backup.
salvageOutcome runSalvageJob(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const progressFunc& onProgress,
                             const extractOptions& options, const salvageRequest& request);

// The same account without writing anything: every recoverable member is
// decoded with jobs members at once.
salvageOutcome checkSalvage(std::stop_token ctx, const std::string& backupPath, unsigned jobs,
                            const progressFunc& onProgress, const salvageRequest& request);

}  // namespace kivpak
