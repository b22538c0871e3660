/*
 * Extracts or restores a backup into a folder, or previews that, and reports how it went. Both
 * paths are made absolute first; then a dry run takes its own short way, while a normal or salvage
 * run ends in one jobOutcome that the rest of the command reads. The order of the checks on that
 * outcome decides the message and the exit status: clashes first, then success, then the kinds of
 * failure from the most specific to the general. Summaries go to out, everything else to errors.
 */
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

namespace kivpak::cli {
namespace {

// A dry run: one line for each final name, then the root files left out,
// then the clashes as errors.
int dryRun(const extractRequest& request, const std::string& backup, const std::string& destination,
           const memberSelection& selection, const environment& env, std::ostream& out,
           errorOutput& errors) {
  // The overwrite choice goes in as a pointer into the request; null stands for an extraction that
  // has none.
  const previewOutcome outcome =
      runPreviewJob(env.cancel, backup, destination, errors.progress(request.quiet),
                    request.overwrite ? &*request.overwrite : nullptr, request.jobs, selection);
  errors.endProgress();
  const restorePreview& preview = outcome.preview;
  if (preview.error) {
    if (preview.error.is(errCancelled())) {
      errors.error(std::string(msg::kJobCancelled));
      return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
    }
    // The case is known by its message text alone, so the job has to hand that text on unchanged
    // for the folder to be named here.
    if (preview.error.message() == msg::kNotANormalFolder) {
      errors.error(fill(msg::kDestinationNotAFolder, {destination}));
      return kExitFailed;
    }
    errors.error(preview.error.message());
    return kExitFailed;
  }
  for (const auto& [name, action] : preview.names) {
    out << fill(msg::kWordAndPath, {actionWord(action), text::visible(shownPath(name))}) << '\n';
  }
  for (const std::string& name : outcome.leftOut) {
    out << fill(msg::kWordAndPath, {msg::kLeftOutWord, text::visible(name)}) << '\n';
  }
  for (const restoreClash& clash : preview.clashes) {
    errors.error(clash.message);
  }
  // Clashes do not shorten the preview: all the lines are printed first, and then a single clash
  // is enough for the failed status.
  return preview.clashes.empty() ? kExitOk : kExitFailed;
}

// What a restore over files says of the root files it left out and of the
// temporary files of an earlier run it could not tie to a member.
void reportLeftAlone(errorOutput& errors, const std::vector<std::string>& leftOut,
                     const std::vector<std::string>& unclaimed) {
  for (const std::string& name : leftOut) {
    errors.warning(fill(msg::kLeftOut, {name}));
  }
  for (const std::string& name : unclaimed) {
    errors.warning(fill(msg::kUnclaimedTemporary, {name}));
  }
}

// The figures of a finished run's summary, for the result object.
void countSummary(errorOutput& errors, const extractRequest& request, const jobOutcome& outcome) {
  // The set of keys depends on the kind of run. Without overwrite there is one figure, the length
  // of the list of replaced names, which is not the same field as counts.replaced.
  if (request.overwrite) {
    const restoreCounts& c = outcome.counts;
    errors.count(msg::kNewKey, c.created);
    errors.count(msg::kOverOlderKey, c.replaced);
    errors.count(msg::kUnchangedKey, c.unchanged);
    errors.count(msg::kKeptKey, c.kept);
    errors.count(msg::kOwnersChangedKey, c.ownersChanged);
  } else {
    errors.count(msg::kReplacedEarlierKey, static_cast<std::int64_t>(outcome.replaced.size()));
  }
}

}  // namespace

int extractCommand(const extractRequest& request, const environment& env, std::ostream& out,
                   errorOutput& errors) {
  const Result<std::string> absoluteBackup = absolutePath(request.backup);
  if (!absoluteBackup.ok()) {
    errors.error(absoluteBackup.error().message());
    return kExitFailed;
  }
  // The proposed folder is derived from the absolute backup path, and value_or works it out even
  // when the request names a destination, which then wins.
  const Result<std::string> absoluteDestination = absolutePath(
      request.destination.value_or(proposedDestination(absoluteBackup.value(), nativeStyle)));
  if (!absoluteDestination.ok()) {
    errors.error(absoluteDestination.error().message());
    return kExitFailed;
  }

  extractOptions options;
  options.groupCommits = !request.flushEach;  // one device flush per group of files
  options.jobs = request.jobs;
  options.overwrite = request.overwrite;
  // Built before the dry run branches off, so that the preview and the real run choose members by
  // the same rules.
  const memberSelection selection{request.patterns, request.ignoreCase, request.excludes,
                                  request.overwrite.has_value()};
  if (request.dryRun) {
    return dryRun(request, absoluteBackup.value(), absoluteDestination.value(), selection, env, out,
                  errors);
  }
  const progressFunc onProgress = errors.progress(request.quiet);
  jobOutcome outcome;
  std::optional<salvageOutcome> salvaged;
  if (request.salvage) {
    salvaged = runSalvageJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                             onProgress, options, {selection, request.compression});
    // Filled by position, so the order has to match the fields of jobOutcome. Some neighbours have
    // the same type, such as unclaimed and leftOut, and the compiler would accept them swapped.
    outcome = {salvaged->membersDone, salvaged->error,       salvaged->replaced,
               salvaged->counts,      salvaged->clashes,     salvaged->unclaimed,
               salvaged->leftOut,     salvaged->keptAsFound, salvaged->nothingChanged,
               salvaged->toPlace};
  } else {
    outcome = runExtractionJob(env.cancel, absoluteBackup.value(), absoluteDestination.value(),
                               onProgress, options, selection);
  }
  errors.endProgress();
  const std::string count = std::to_string(outcome.filesWritten);
  // A restore that changed nothing wrote no file, whatever it had written aside.
  errors.count(msg::kFilesKey, outcome.nothingChanged ? 0 : outcome.filesWritten);
  // Clashes end the command before outcome.error is looked at, so each clash is reported and no
  // general error follows.
  if (!outcome.clashes.empty()) {
    for (const restoreClash& clash : outcome.clashes) {
      errors.error(clash.message);
    }
    return kExitFailed;
  }
  // Said before success and failure part, so these names are reported either way.
  for (const std::string& name : outcome.keptAsFound) {
    errors.warning(fill(msg::kKeptAsFound, {text::visible(name)}));
  }
  if (!outcome.error) {
    reportLeftAlone(errors, outcome.leftOut, outcome.unclaimed);
    if (salvaged) {
      // A salvage can run to its end and still have damages. Each one is reported as an error,
      // though the job itself returned none.
      for (const damage& d : salvaged->damages) {
        errors.error(damageText(d));
      }
    }
    for (const std::string& name : outcome.replaced) {
      errors.warning(fill(msg::kReplacedEarlier, {shownPath(name)}));
    }
    countSummary(errors, request, outcome);
    if (salvaged) {
      countLosses(errors, *salvaged);
    }
    // Quiet drops only the summary on out. The warnings, errors and figures above have been passed
    // on by now.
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
    // A salvage gets its status from the number of damages and of files written; any other run
    // that reaches this point succeeded.
    return salvaged ? salvageStatus(salvaged->damages.size(), outcome.filesWritten) : kExitOk;
  }
  // Only noted here, because the next two checks come before it: a cancelled run that changed
  // nothing, or stopped partway through placing files, returns kExitFailed and not the cancel
  // status.
  const bool cancelled = outcome.error.is(errCancelled());
  if (outcome.nothingChanged) {
    // Whatever stopped it, cancel and signals too, the site is as it was.
    errors.error(fill(msg::kNothingChanged, {outcome.error.message()}));
    return kExitFailed;
  }
  // The run stopped between the first and the last file to place. With toPlace 10 and filesWritten
  // 4, the cause is printed first and then a line with 4 and 10. When the two are equal the checks
  // below take over.
  if (outcome.toPlace > outcome.filesWritten) {
    errors.error(outcome.error.message());
    errors.error(fill(msg::kRestoreStopped, {count, std::to_string(outcome.toPlace)}));
    return kExitFailed;
  }
  // A refusal touched nothing: its error says all.
  if (!request.quiet && (outcome.filesWritten > 0 || cancelled)) {
    // After a cancel the count is given even when it is 0; after another error only when at least
    // one file was written.
    errors.plainLine(fill(msg::kExtractedBeforeStop, {count}));
  }
  if (cancelled) {
    errors.error(std::string(msg::kJobCancelled));
    // The status stored by whoever cancelled, which can tell one stop request from another;
    // kExitCancelled serves when the environment has no place for it.
    return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
  }
  // The window's words name no folder; on the command line the one meant is named.
  if (outcome.error.message() == msg::kNotANormalFolder) {
    errors.error(fill(msg::kDestinationNotAFolder, {absoluteDestination.value()}));
    return kExitFailed;
  }
  errors.error(outcome.error.message());
  return kExitFailed;
}

}  // namespace kivpak::cli
