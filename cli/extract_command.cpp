#include <optional>

#include "archive/error.h"
#include "archive/files.h"
#include "archive/messages.h"
#include "archive/path.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "commands.h"
#include "job/destination.h"
#include "job/extraction_job.h"
#include "job/messages.h"
#include "job/salvage_job.h"
#include "messages.h"
#include "progress_line.h"

namespace kivpak::cli {

int extractCommand(const extractRequest& request, const environment& env, std::ostream& out,
                   std::ostream& err) {
  const Result<std::string> absoluteBackup = absolutePath(request.backup);
  if (!absoluteBackup.ok()) {
    reportError(err, absoluteBackup.error().message());
    return kExitFailed;
  }
  const Result<std::string> absoluteDestination = absolutePath(
      request.destination.value_or(proposedDestination(absoluteBackup.value(), nativeStyle)));
  if (!absoluteDestination.ok()) {
    reportError(err, absoluteDestination.error().message());
    return kExitFailed;
  }

  progressLine line(err);
  progressFunc onProgress;
  if (env.showProgress && !request.quiet) {
    onProgress = [&line](extractProgress p) { line.draw(p); };
  }
  extractOptions options;
  options.groupCommits = !request.flushEach;  // one device flush per group of files
  options.jobs = request.jobs;
  const memberSelection selection{request.patterns, request.ignoreCase};
  jobOutcome outcome;
  std::optional<salvageOutcome> salvaged;
  if (request.salvage) {
    salvaged = runSalvageJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                             onProgress, options, {selection, request.compression});
    outcome = {salvaged->membersDone, salvaged->error, salvaged->replaced};
  } else {
    outcome = runExtractionJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                               onProgress, options, selection);
  }
  line.clear();
  const std::string count = std::to_string(outcome.filesWritten);
  if (!outcome.error) {
    if (salvaged) {
      for (const damage& d : salvaged->damages) {
        reportDamage(err, d);
      }
    }
    for (const std::string& name : outcome.replaced) {
      reportError(err, fill(msg::kReplacedEarlier, {shownPath(name)}));
    }
    if (!request.quiet) {
      const std::string shown = text::visible(absoluteDestination.value());
      if (outcome.replaced.empty()) {
        out << fill(msg::kExtractedTo, {count, shown}) << '\n';
      } else {
        out << fill(msg::kExtractedReplacedTo,
                    {count, std::to_string(outcome.replaced.size()), shown})
            << '\n';
      }
      if (salvaged && !salvaged->damages.empty()) {
        out << lostSummary(*salvaged) << '\n';
      }
    }
    return salvaged ? salvageStatus(salvaged->damages.size(), outcome.filesWritten) : kExitOk;
  }
  const bool cancelled = outcome.error.is(errCancelled());
  // A refusal touched nothing: its error says all.
  if (!request.quiet && (outcome.filesWritten > 0 || cancelled)) {
    err << fill(msg::kExtractedBeforeStop, {count}) << '\n';
  }
  if (cancelled) {
    reportError(err, std::string(msg::kJobCancelled));
    return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
  }
  // The window's words name no folder; on the command line the one meant is named.
  if (outcome.error.message() == msg::kNotANormalFolder) {
    reportError(err, fill(msg::kDestinationNotAFolder, {absoluteDestination.value()}));
    return kExitFailed;
  }
  reportError(err, outcome.error.message());
  return kExitFailed;
}

}  // namespace kivpak::cli
