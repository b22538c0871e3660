/*
 * Compares a backup with a folder and turns the outcome into text or JSON, figures and an exit
 * status. The job does the comparing; the command then sends the findings to out, and the problems
 * and counts to errors. A failed or cancelled job ends the command before anything is written to
 * out, so a JSON reader gets a whole array or nothing.
 */
#include "archive/progress.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "commands.h"
#include "job/messages.h"
#include "job/restore_job.h"
#include "json_string.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

// diff's trouble status, as diff -r has it.
constexpr int kExitTrouble = 2;

}  // namespace

int diffCommand(const diffRequest& request, const environment& env, std::ostream& out,
                errorOutput& errors) {
  // Told before the job runs, so that finish can say "ok" for a folder that merely differs.
  errors.countsAsFinding(kExitDiffers);
  compareRequest compare;
  compare.compare = request.compare;
  compare.extras = request.extra;
  compare.jobs = request.jobs;
  const memberSelection selection{request.patterns, request.ignoreCase, request.excludes, true};
  const folderComparison found = runDiffJob(env.cancel, request.backup, request.folder,
                                            errors.progress(false), compare, selection);
  errors.endProgress();
  if (found.error) {
    if (found.error.is(errCancelled())) {
      errors.error(std::string(msg::kJobCancelled));
      return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
    }
    errors.error(found.error.message());
    return kExitTrouble;
  }
  for (const Error& trouble : found.troubles) {
    errors.error(trouble.message());
  }
  errors.count(msg::kDifferencesKey, static_cast<std::int64_t>(found.differences.size()));
  errors.count(msg::kExtrasKey, static_cast<std::int64_t>(found.extras.size()));
  if (request.json) {
    out << '[';
    // Empty before the first item, a comma after it. Both loops share it, so an extra that follows
    // differences is separated too, and two empty lists give [].
    const char* separator = "";
    const auto item = [&](std::string_view name, std::string_view what) {
      out << separator << R"({"name":)" << jsonString(name) << R"(,"difference":)"
          << jsonString(what) << '}';
      separator = ",";
    };
    for (const memberDifference& d : found.differences) {
      item(shownPath(d.name), differenceWord(d.what));
    }
    for (const std::string& name : found.extras) {
      item(name, msg::kExtraWord);
    }
    out << "]\n";
  } else {
    for (const memberDifference& d : found.differences) {
      out << fill(msg::kWordAndPath, {differenceWord(d.what), text::visible(shownPath(d.name))})
          << '\n';
    }
    for (const std::string& name : found.extras) {
      out << fill(msg::kWordAndPath, {msg::kExtraWord, text::visible(name)}) << '\n';
    }
  }
  // Trouble outranks findings: three differences and one trouble give 2, not kExitDiffers.
  if (!found.troubles.empty()) {
    return kExitTrouble;
  }
  return found.differences.empty() && found.extras.empty() ? kExitOk : kExitDiffers;
}

}  // namespace kivpak::cli
