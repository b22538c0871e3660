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

Result<jobBackup> openForJob(const std::string& backupPath, const memberSelection& selection,
                             const progressFunc& onProgress) {
  Result<backupFile> file = backupFile::open(backupPath);
  if (!file.ok()) {
    return file.error();
  }
  Result<archiveInfo> scanned = analyzeArchive(file.value());
  if (!scanned.ok()) {
    return scanned.error();
  }
  jobBackup opened{std::move(file).value(), std::move(scanned).value(), {}, {}};
  if (Error e = selectForJob(opened.selected, selection, opened.leftOut, &opened.passedOver)) {
    return e;
  }
  if (onProgress) {
    extractProgress ready;
    ready.total = static_cast<std::int64_t>(opened.selected.entries.size());
    ready.current = msg::kReadyToExtract;
    ready.ready = true;
    onProgress(std::move(ready));
  }
  if (Error e = checkReadable(opened.selected)) {
    return e;
  }
  return opened;
}

jobOutcome runExtractionJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& destination, const progressFunc& onProgress,
                            const extractOptions& options, const memberSelection& selection) {
  const Result<jobBackup> opened = openForJob(backupPath, selection, onProgress);
  if (!opened.ok()) {
    return {0, opened.error()};
  }
  const backupFile& backup = opened.value().file;
  const archiveInfo& info = opened.value().selected;
  const std::vector<std::string>& leftOut = opened.value().leftOut;
  extractOptions restoring = options;
  restoring.leftOut = leftOut;
  const extractResult done =
      extractArchive(ctx, backup, destination, &info, onProgress, steadyNanoseconds, restoring);
  if (done.error) {
    return {done.filesWritten,   done.error,     {},      done.counts,
            done.clashes,        done.unclaimed, leftOut, done.keptAsFound,
            done.nothingChanged, done.toPlace};
  }
  std::vector<const archiveEntry*> placed;
  for (const archiveEntry& entry : info.entries) {
    placed.push_back(&entry);
  }
  // A file system that cannot tell is no reason to fail a job that succeeded.
  Result<std::vector<std::string>> replaced = replacedMembers(placed, destination);
  return {done.filesWritten,
          {},
          replaced.ok() ? std::move(replaced).value() : std::vector<std::string>(),
          done.counts,
          {},
          done.unclaimed,
          leftOut,
          done.keptAsFound};
}

}  // namespace kivpak
