#pragma once
// The jobs that look at a folder holding files without writing to it: the
// dry run of a restore, and the comparison of a backup with a folder.

#include <stop_token>
#include <string>
#include <vector>

#include "archive/progress.h"
#include "archive/restore.h"
#include "job/extraction_job.h"

namespace kivpak {

struct previewOutcome {
  restorePreview preview;
  std::vector<std::string> leftOut;  // root files the selection left out
};

// Scans the backup, selects its members and plans their restore into
// destination (previewRestore), reporting as runExtractionJob does.
previewOutcome runPreviewJob(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const progressFunc& onProgress,
                             const restoreRules* rules, unsigned jobs,
                             const memberSelection& selection);

// Scans the backup, selects its members and compares them with folder
// (compareWithFolder); extras are judged against every member, in the scope
// of the selection's patterns and exclusions.
folderComparison runDiffJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& folder, const progressFunc& onProgress,
                            compareRequest request, const memberSelection& selection);

}  // namespace kivpak
