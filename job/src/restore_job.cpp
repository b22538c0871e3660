/*
 * Runs the restore preview and the folder comparison. Both open the backup through openForJob,
 * which reads it and applies the selection, and put a failure to open into the error of their own
 * result type. Otherwise they pass the file and its selected members on, together with the
 * caller's stop token and progress callback.
 */
#include "job/restore_job.h"

#include "archive/selection.h"

namespace kivpak {

previewOutcome runPreviewJob(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const progressFunc& onProgress,
                             const restoreRules* rules, unsigned jobs,
                             const memberSelection& selection) {
  const Result<jobBackup> opened = openForJob(backupPath, selection, onProgress);
  if (!opened.ok()) {
    previewOutcome failed;
    failed.preview.error = opened.error();
    return failed;
  }
  const jobBackup& backup = opened.value();
  return {previewRestore(std::move(ctx), backup.file, destination, backup.selected, rules, jobs,
                         onProgress),
          backup.leftOut};
}

folderComparison runDiffJob(std::stop_token ctx, const std::string& backupPath,
                            const std::string& folder, const progressFunc& onProgress,
                            compareRequest request, const memberSelection& selection) {
  const Result<jobBackup> opened = openForJob(backupPath, selection, onProgress);
  if (!opened.ok()) {
    folderComparison failed;
    failed.error = opened.error();
    return failed;
  }
  const jobBackup& backup = opened.value();
  request.alsoNamed = backup.passedOver;
  // Applies the selection to a path of the folder. No patterns means that all paths are taken, and
  // an exclusion wins over a matching pattern. The selection is captured by reference, so this
  // function must not be called after runDiffJob returns.
  request.inScope = [&selection](std::string_view shown) {
    bool taken = selection.patterns.empty();
    for (const std::string& pattern : selection.patterns) {
      taken = taken || patternMatches(pattern, shown, selection.ignoreCase);
    }
    for (const std::string& pattern : selection.excludes) {
      taken = taken && !patternMatches(pattern, shown, selection.ignoreCase);
    }
    return taken;
  };
  return compareWithFolder(std::move(ctx), backup.file, folder, backup.selected, request,
                           onProgress);
}

}  // namespace kivpak
