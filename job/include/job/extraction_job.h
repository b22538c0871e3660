#pragma once
// The steps of one extraction job, as the window's worker and the command
// line run them: scan, "Ready to extract", compression check, refusal of an
// encrypted backup, extraction.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/extract.h"
#include "archive/progress.h"
#include "archive/restore.h"
#include "archive/scanner.h"

namespace kivpak {

struct jobOutcome {
  std::int64_t filesWritten = 0;
  Error error;  // none on success; errCancelled() itself when cancelled
  // On success: the members that replaced an earlier one (replacedMembers).
  std::vector<std::string> replaced = {};
  // With overwrite rules: the extraction's account of the final names, its
  // clashes and the temporary names it left (extractResult), and the root
  // files left out (memberSelection).
  restoreCounts counts = {};
  std::vector<restoreClash> clashes = {};
  std::vector<std::string> unclaimed = {};
  std::vector<std::string> leftOut = {};
  // As in extractResult: names kept as the site changed them, a restore that
  // failed before changing anything, and the files it had to place.
  std::vector<std::string> keptAsFound = {};
  bool nothingChanged = false;
  std::int64_t toPlace = 0;
};

// The members a job takes: every one, or those that at least one of the
// patterns selects (selectMembers), less those an exclude pattern matches.
struct memberSelection {
  std::vector<std::string> patterns;  // none: every member
  bool ignoreCase = false;
  std::vector<std::string> excludes = {};
  // Set for a live site: the backup's own root files (its package.json,
  // multisite.json and any *.sql file at the root) are left out unless a
  // pattern selects them, so that a database dump never lands in a web
  // root by accident.
  bool leaveOutRootFiles = false;
};

// Narrows info to the members selection takes; the others are moved to
// passedOver when it is given. leftOut receives the shown paths of the root
// files left out. Fails as selectMembers does.
Error selectForJob(archiveInfo& info, const memberSelection& selection,
                   std::vector<std::string>& leftOut,
                   std::vector<archiveEntry>* passedOver = nullptr);

// Fails when the scanned backup's members cannot be read: an unsupported
// compression first, then an encrypted backup.
Error checkReadable(const archiveInfo& info);

// A backup open for a job: one open file for the scan and every read of
// member data, and the scanned members split into those the selection takes
// and the rest.
struct jobBackup {
  backupFile file;
  archiveInfo selected;
  std::vector<archiveEntry> passedOver;  // in no particular order
  std::vector<std::string> leftOut;      // root files the selection left out
};

// Opens and scans the backup and selects its members; then onProgress (may
// be empty) receives the member count and "Ready to extract"; then the
// members must be readable (checkReadable).
Result<jobBackup> openForJob(const std::string& backupPath, const memberSelection& selection,
                             const progressFunc& onProgress);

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
