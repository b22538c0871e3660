#pragma once
// The steps of one extraction job, as the window's worker and the command
// line run them: scan, "Ready to extract", compression check, refusal of an
// encrypted backup, extraction.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/error.h"
#include "archive/extract.h"
#include "archive/progress.h"

namespace kivpak {

struct jobOutcome {
  std::int64_t filesWritten = 0;
  Error error;  // none on success; errCancelled() itself when cancelled
  // On success: the members that replaced an earlier one (replacedMembers).
  std::vector<std::string> replaced = {};
};

// The members a job takes: every one, or those that at least one of the
// patterns selects (selectMembers).
struct memberSelection {
  std::vector<std::string> patterns;  // none: every member
  bool ignoreCase = false;
};

// Fails when the scanned backup's members cannot be read: an unsupported
// compression first, then an encrypted backup.
Error checkReadable(const archiveInfo& info);

// Runs the job on the calling thread. onProgress (may be empty) receives the
// snapshot after the scan (the member count and "Ready to extract") and then
// every report of the extraction. The scan does not look at ctx. options say
// how files are made durable (the window's default: each on its own). A
// pattern that selects no member fails the job before anything is written.
jobOutcome runExtractionJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& destination, const progressFunc& onProgress,
                            const extractOptions& options = {},
                            const memberSelection& selection = {});

}  // namespace kivpak
