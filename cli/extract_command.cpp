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
#include "job/restore_job.h"
#include "job/salvage_job.h"
#include "messages.h"
#include "progress_line.h"

namespace kivpak::cli {
namespace {

// A dry run: one line for each final name, then the root files left out,
// then the clashes as errors.
int dryRun(const extractRequest& request, const std::string& backup, const std::string& destination,
           const progressFunc& onProgress, const memberSelection& selection, const environment& env,
           std::ostream& out, std::ostream& err) {
  const previewOutcome outcome =
      runPreviewJob(env.cancel, backup, destination, onProgress,
                    request.overwrite ? &*request.overwrite : nullptr, request.jobs, selection);
  const restorePreview& preview = outcome.preview;
  if (preview.error) {
    if (preview.error.is(errCancelled())) {
      reportError(err, std::string(msg::kJobCancelled));
      return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
    }
    if (preview.error.message() == msg::kNotANormalFolder) {
      reportError(err, fill(msg::kDestinationNotAFolder, {destination}));
      return kExitFailed;
    }
    reportError(err, preview.error.message());
    return kExitFailed;
  }
  for (const auto& [name, action] : preview.names) {
    out << fill(msg::kWordAndPath, {actionWord(action), text::visible(shownPath(name))}) << '\n';
  }
  for (const std::string& name : outcome.leftOut) {
    out << fill(msg::kWordAndPath, {msg::kLeftOutWord, text::visible(name)}) << '\n';
  }
  for (const restoreClash& clash : preview.clashes) {
    reportError(err, clash.message);
  }
  return preview.clashes.empty() ? kExitOk : kExitFailed;
}

// What a restore over files says of the root files it left out and of the
// temporary files of an earlier run it could not tie to a member.
void reportLeftAlone(std::ostream& err, const std::vector<std::string>& leftOut,
                     const std::vector<std::string>& unclaimed) {
  for (const std::string& name : leftOut) {
    reportError(err, fill(msg::kLeftOut, {name}));
  }
  for (const std::string& name : unclaimed) {
    reportError(err, fill(msg::kUnclaimedTemporary, {name}));
  }
}

}  // namespace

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
  options.overwrite = request.overwrite;
  const memberSelection selection{request.patterns, request.ignoreCase, request.excludes,
                                  request.overwrite.has_value()};
  if (request.dryRun) {
    const int status = dryRun(request, absoluteBackup.value(), absoluteDestination.value(),
                              onProgress, selection, env, out, err);
    line.clear();
    return status;
  }
  jobOutcome outcome;
  std::optional<salvageOutcome> salvaged;
  if (request.salvage) {
    salvaged = runSalvageJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                             onProgress, options, {selection, request.compression});
    outcome = {salvaged->membersDone, salvaged->error,       salvaged->replaced,
               salvaged->counts,      salvaged->clashes,     salvaged->unclaimed,
               salvaged->leftOut,     salvaged->keptAsFound, salvaged->nothingChanged,
               salvaged->toPlace};
  } else {
    outcome = runExtractionJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                               onProgress, options, selection);
  }
  line.clear();
  const std::string count = std::to_string(outcome.filesWritten);
  if (!outcome.clashes.empty()) {
    for (const restoreClash& clash : outcome.clashes) {
      reportError(err, clash.message);
    }
    return kExitFailed;
  }
  for (const std::string& name : outcome.keptAsFound) {
    reportError(err, fill(msg::kKeptAsFound, {text::visible(name)}));
  }
  if (!outcome.error) {
    reportLeftAlone(err, outcome.leftOut, outcome.unclaimed);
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
      if (request.overwrite) {
        const restoreCounts& c = outcome.counts;
        out << fill(msg::kRestoredTo, {count, std::to_string(c.created), std::to_string(c.replaced),
                                       std::to_string(c.unchanged), std::to_string(c.kept), shown})
            << '\n';
        if (c.ownersChanged > 0) {
          out << fill(msg::kOwnersChanged, {std::to_string(c.ownersChanged)}) << '\n';
        }
      } else if (outcome.replaced.empty()) {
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
  if (outcome.nothingChanged) {
    // Whatever stopped it, cancel and signals too, the site is as it was.
    reportError(err, fill(msg::kNothingChanged, {outcome.error.message()}));
    return kExitFailed;
  }
  if (outcome.toPlace > outcome.filesWritten) {
    reportError(err, outcome.error.message());
    reportError(err, fill(msg::kRestoreStopped, {count, std::to_string(outcome.toPlace)}));
    return kExitFailed;
  }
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
