#pragma once
// The first pass of a mount: every member decoded once, on several threads,
// to learn its size and seek points. A member that does not decode refuses
// the backup with extraction's own message, or, in a salvage, is lost.

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/backup_file.h"
#include "archive/progress.h"
#include "archive/scanner.h"
#include "archive/seek_index.h"

namespace kivpak::mount {

struct firstPass {
  seekIndex index;
  std::string windows;
};

// With onLost set, a member that fails is lost (it stays in the index as an
// empty stored member, and onLost is told) instead of refusing the backup.
// compression: as readableCompression gives it. onProgress (may be empty)
// hears of the stored bytes read and the members done, from any thread, one
// report at a time, at most one every 110 ms but for the last.
Result<firstPass> indexMembers(const backupFile& backup, const archiveInfo& info,
                               const std::string& compression, unsigned jobs,
                               std::stop_token cancel, const progressFunc& onProgress,
                               const std::function<void(std::size_t, const Error&)>& onLost = {});

}  // namespace kivpak::mount
