#include <optional>

#include "archive/error.h"
#include "archive/path.h"
#include "archive/text.h"
#include "commands.h"
#include "fs/file.h"
#include "job/destination.h"
#include "job/extraction_job.h"
#include "job/messages.h"
#include "progress_line.h"

namespace kivpak::cli {

int extractCommand(const std::string& backup, const std::optional<std::string>& destination,
                   bool flushEach, unsigned jobs, const environment& env, std::ostream& out,
                   std::ostream& err) {
  const Result<std::string> absoluteBackup = fs::absolutePath(backup);
  if (!absoluteBackup.ok()) {
    reportError(err, absoluteBackup.error().message());
    return kExitFailed;
  }
  const Result<std::string> absoluteDestination = fs::absolutePath(
      destination.value_or(proposedDestination(absoluteBackup.value(), nativeStyle)));
  if (!absoluteDestination.ok()) {
    reportError(err, absoluteDestination.error().message());
    return kExitFailed;
  }

  progressLine line(err);
  progressFunc onProgress;
  if (env.showProgress) {
    onProgress = [&line](extractProgress p) { line.draw(p); };
  }
  extractOptions options;
  options.groupCommits = !flushEach;  // one device flush per group of files
  options.jobs = jobs;
  const jobOutcome outcome = runExtractionJob(env.cancel, absoluteBackup.value(),
                                              absoluteDestination.value(), onProgress, options);
  line.clear();
  const std::string count = std::to_string(outcome.filesWritten);
  if (!outcome.error) {
    out << fill(msg::kExtractedTo, {count, text::visible(absoluteDestination.value())}) << '\n';
    return kExitOk;
  }
  err << fill(msg::kExtractedBeforeStop, {count}) << '\n';
  if (outcome.error.is(errCancelled())) {
    reportError(err, std::string(msg::kJobCancelled));
    return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
  }
  reportError(err, outcome.error.message());
  return kExitFailed;
}

}  // namespace kivpak::cli
