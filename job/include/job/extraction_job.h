#pragma once
// The steps of one extraction job, as the window's worker and the command
// line run them: scan, "Ready to extract", compression check, refusal of an
// encrypted backup, extraction.

#include <cstdint>
#include <stop_token>
#include <string>

#include "archive/error.h"
#include "archive/extract.h"
#include "archive/progress.h"

namespace kivpak {

struct jobOutcome {
  std::int64_t filesWritten = 0;
  Error error;  // none on success; errCancelled() itself when cancelled
};

// Runs the job on the calling thread. onProgress (may be empty) receives the
// snapshot after the scan (the member count and "Ready to extract") and then
// every report of the extraction. The scan does not look at ctx. options say
// how files are made durable (the window's default: each on its own).
jobOutcome runExtractionJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& destination, const progressFunc& onProgress,
                            const extractOptions& options = {});

}  // namespace kivpak
