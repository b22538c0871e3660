#include <algorithm>

#include "archive/selection.h"
#include "archive/text.h"
#include "job/extraction_job.h"

namespace kivpak {
namespace {

// The backup's own files at its root, which a web root must not receive
// unasked: the backup's description and any database dump.
bool isBackupRootFile(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) {
    return false;
  }
  const std::string lower = text::toLower(name);
  return lower == "package.json" || lower == "multisite.json" || lower.ends_with(".sql");
}

bool anyMatches(std::span<const std::string> patterns, std::string_view shown, bool ignoreCase) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return patternMatches(pattern, shown, ignoreCase);
  });
}

}  // namespace

Result<archiveInfo> selectForJob(const archiveInfo& info, const memberSelection& selection,
                                 std::vector<std::string>& leftOut) {
  Result<archiveInfo> selected = info;
  if (!selection.patterns.empty()) {
    selected = selectMembers(info, selection.patterns, selection.ignoreCase);
    if (!selected.ok()) {
      return selected;
    }
  }
  if (selection.excludes.empty() && !selection.leaveOutRootFiles) {
    return selected;
  }
  archiveInfo& kept = selected.value();
  std::erase_if(kept.entries, [&](const archiveEntry& entry) {
    const std::string shown = shownPath(entry.name);
    if (anyMatches(selection.excludes, shown, selection.ignoreCase)) {
      return true;
    }
    if (selection.leaveOutRootFiles && isBackupRootFile(entry.name) &&
        !anyMatches(selection.patterns, shown, selection.ignoreCase)) {
      if (std::find(leftOut.begin(), leftOut.end(), shown) == leftOut.end()) {
        leftOut.push_back(shown);
      }
      return true;
    }
    return false;
  });
  kept.bytes = 0;
  for (const archiveEntry& entry : kept.entries) {
    kept.bytes += entry.length;
  }
  return selected;
}

}  // namespace kivpak
