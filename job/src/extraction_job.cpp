#include "job/extraction_job.h"

#include "archive/extract.h"
#include "archive/metadata.h"
#include "archive/scanner.h"
#include "archive/selection.h"
#include "job/messages.h"
#include "job/replaced_members.h"

namespace kivpak {

Error checkReadable(const archiveInfo& info) {
  // The compression check goes first: an encrypted backup with an unknown
  // compression reports the compression.
  if (const Result<std::string> name = normalizedCompression(info.compression); !name.ok()) {
    return name.error();
  }
  if (info.encrypted) {
    return fail(msg::kEncryptedBackup);
  }
  return {};
}

jobOutcome runExtractionJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& destination, const progressFunc& onProgress,
                            const extractOptions& options, const memberSelection& selection) {
  // One open file for the whole job: the scan and every read of member data.
  const Result<backupFile> backup = backupFile::open(backupPath);
  if (!backup.ok()) {
    return {0, backup.error()};
  }
  Result<archiveInfo> scanned = analyzeArchive(backup.value());
  if (!scanned.ok()) {
    return {0, scanned.error()};
  }
  if (!selection.patterns.empty()) {
    scanned = selectMembers(scanned.value(), selection.patterns, selection.ignoreCase);
    if (!scanned.ok()) {
      return {0, scanned.error()};
    }
  }
  const archiveInfo& info = scanned.value();
  if (onProgress) {
    extractProgress ready;
    ready.total = static_cast<std::int64_t>(info.entries.size());
    ready.current = msg::kReadyToExtract;
    onProgress(std::move(ready));
  }
  if (Error e = checkReadable(info)) {
    return {0, e};
  }
  const extractResult done = extractArchive(ctx, backup.value(), destination, &info, onProgress,
                                            steadyNanoseconds, options);
  if (done.error) {
    return {done.filesWritten, done.error, {}};
  }
  std::vector<const archiveEntry*> placed;
  for (const archiveEntry& entry : info.entries) {
    placed.push_back(&entry);
  }
  // A file system that cannot tell is no reason to fail a job that succeeded.
  Result<std::vector<std::string>> replaced = replacedMembers(placed, destination);
  return {done.filesWritten,
          {},
          replaced.ok() ? std::move(replaced).value() : std::vector<std::string>()};
}

}  // namespace kivpak
