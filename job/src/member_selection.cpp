/*
 * Narrows an archive's member list to what a job takes: the wanted patterns first, then the
 * exclusions and the backup's own root files. The second stage only marks entries by index and
 * hands the marks to keepMembers at the end, so the list does not change while it is walked.
 */
#include <algorithm>

#include "archive/selection.h"
#include "archive/text.h"
#include "job/extraction_job.h"

namespace kivpak {
namespace {

// The backup's own files at its root, which a web root must not receive
// unasked: the backup's description and any database dump.
bool isBackupRootFile(std::string_view name) {
  // A backslash puts the name inside a folder: "data\dump.sql" is no root file, while "Dump.SQL"
  // is one.
  if (name.find('\\') != std::string_view::npos) {
    return false;
  }
  const std::string lower = text::toLower(name);
  return lower == "package.json" || lower == "multisite.json" || lower.ends_with(".sql");
}

// An empty list matches nothing, so without patterns no root file counts as asked for.
bool anyMatches(std::span<const std::string> patterns, std::string_view shown, bool ignoreCase) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return patternMatches(pattern, shown, ignoreCase);
  });
}

}  // namespace

Error selectForJob(archiveInfo& info, const memberSelection& selection,
                   std::vector<std::string>& leftOut, std::vector<archiveEntry>* passedOver) {
  if (!selection.patterns.empty()) {
    if (Error e = selectMembers(info, selection.patterns, selection.ignoreCase, passedOver)) {
      return e;
    }
  }
  if (selection.excludes.empty() && !selection.leaveOutRootFiles) {
    return {};
  }
  std::vector<bool> keep(info.entries.size(), true);
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    const archiveEntry& entry = info.entries[i];
    const std::string shown = shownPath(entry.name);
    if (anyMatches(selection.excludes, shown, selection.ignoreCase)) {
      // Exclusions are tested first, so an excluded root file goes without an entry in leftOut.
      keep[i] = false;
    } else if (selection.leaveOutRootFiles && isBackupRootFile(entry.name) &&
               !anyMatches(selection.patterns, shown, selection.ignoreCase)) {
      if (std::find(leftOut.begin(), leftOut.end(), shown) == leftOut.end()) {
        leftOut.push_back(shown);
      }
      keep[i] = false;
    }
  }
  keepMembers(info, keep, passedOver);
  return {};
}

}  // namespace kivpak
