// Comparing members with what a folder holds at their final names, for a
// dry run of a restore and for a diff: nothing here writes.

#include <algorithm>
#include <optional>
#include <set>

#include "archive/key_table.h"
#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "archive/restore.h"
#include "archive/selection.h"
#include "extraction/compare_sink.h"
#include "extraction/member_pipeline.h"
#include "extraction/member_writer.h"
#include "extraction/restore_plan.h"

namespace kivpak {
namespace {

// What one member's comparison found.
struct verdict {
  std::optional<difference> what;  // none: the same
  Error trouble;                   // the file could not be read
};

// Whether the bytes at a member's final name equal the member's: decoded and
// compared as it streams, stopping at the first difference. Errors are the
// member's own (the backup's data); a file that cannot be read is a trouble.
Result<verdict> compareBytes(fs::folderTable& folders, const fs::readOnlyFile& backup,
                             std::string_view compression, const archiveEntry& entry,
                             const fs::entryStatus& file, const std::string& folderPath,
                             const std::stop_token& ctx, const std::stop_token& stop,
                             std::int64_t& drawn, const std::function<void()>& onRead) {
  std::vector<std::string> elements = elementsOf(entry.name);
  const std::string name = std::move(elements.back());
  elements.pop_back();
  const std::string path = memberPath(folderPath, entry.name);
  const Result<std::shared_ptr<const fs::folder>> parent = folders.find(elements);
  if (!parent.ok()) {
    return verdict{std::nullopt, parent.error()};
  }
  const Result<fs::readOnlyFile> opened = fs::readOnlyFile::openIn(*parent.value(), name, path);
  if (!opened.ok()) {
    return verdict{std::nullopt, opened.error()};
  }
  compareSink compare(opened.value(), file.size, {});
  Error failed = writeMember({compare, backup, stop, drawn, onRead, entry, compression, 0, 1});
  if (!failed) {
    failed = compare.finish();
  }
  if (compare.stopped()) {
    return verdict{difference::differs, {}};
  }
  if (failed && compare.fileFailed()) {
    return verdict{std::nullopt, failed};
  }
  if (failed) {
    return memberFailure(ctx, entry, failed);
  }
  if (entry.mtime > 0 && !fs::sameTime(entry.mtime, file)) {
    return verdict{difference::time, {}};
  }
  return verdict{};
}

// What a quick look tells without reading the file: the difference, or
// nothing more to say.
std::optional<difference> quickDifference(const archiveEntry& entry, std::string_view compression,
                                          const fs::entryStatus& file) {
  if (decodedSizeKnown(entry, compression) && file.size != entry.length) {
    return difference::differs;
  }
  if (entry.mtime > 0 && !fs::sameTime(entry.mtime, file)) {
    return difference::time;
  }
  return std::nullopt;
}

// A member's name as the folder walk meets it: as the file system compares
// names where it ignores case.
std::string walkKey(std::string_view shown) {
  return fs::comparedName(shown);
}

// Every file, link or special file below the folder that no member names,
// as shown, sorted. Folders are reached through the table, so that few stay
// open however deep the tree goes.
void findExtras(fs::folderTable& folders, const archiveInfo& members, const compareRequest& request,
                std::vector<std::string>& extras, std::vector<Error>& troubles) {
  const std::size_t count = members.entries.size() + request.alsoNamed.size();
  const auto nameAt = [&](std::size_t i) -> const std::string& {
    return i < members.entries.size() ? members.entries[i].name
                                      : request.alsoNamed[i - members.entries.size()].name;
  };
  const keyTable named(count, [&](std::size_t i, std::string& scratch) {
    scratch = walkKey(shownPath(nameAt(i)));
    return std::string_view(scratch);
  });
  // The names as they are, for folders that tell case apart where the rest
  // ignore it: made when the first such folder is met.
  std::optional<keyTable> namedExactly;
  const auto isNamed = [&](const std::string& shown, bool keepsCase) {
    if (!keepsCase || nativeStyle != pathStyle::windows) {
      return named.contains(walkKey(shown));
    }
    if (!namedExactly) {
      namedExactly.emplace(count, [&](std::size_t i, std::string& scratch) {
        scratch = shownPath(nameAt(i));
        return std::string_view(scratch);
      });
    }
    return namedExactly->contains(shown);
  };
  std::vector<std::vector<std::string>> pending{{}};
  while (!pending.empty()) {
    const std::vector<std::string> here = std::move(pending.back());
    pending.pop_back();
    const Result<std::shared_ptr<const fs::folder>> where = folders.find(here);
    if (!where.ok()) {
      troubles.push_back(where.error());
      continue;
    }
    const Result<std::vector<std::string>> names = fs::namesIn(*where.value());
    if (!names.ok()) {
      troubles.push_back(names.error());
      continue;
    }
    const bool keepsCase = fs::namesKeepCase(*where.value());
    for (const std::string& name : names.value()) {
      std::vector<std::string> path = here;
      path.push_back(name);
      const std::string entryPath = where.value()->path() + separator(nativeStyle) + name;
      const Result<fs::entryStatus> status = fs::statusIn(*where.value(), name, entryPath);
      if (!status.ok()) {
        troubles.push_back(status.error());
        continue;
      }
      if (status.value().kind == fs::fileKind::folder) {
        pending.push_back(std::move(path));
        continue;
      }
      if (status.value().kind == fs::fileKind::none) {
        continue;  // gone meanwhile
      }
      std::string shown;
      for (const std::string& element : path) {
        shown += shown.empty() ? "" : "/";
        shown += element;
      }
      if (!isNamed(shown, keepsCase) && (!request.inScope || request.inScope(shown))) {
        extras.push_back(std::move(shown));
      }
    }
  }
  std::sort(extras.begin(), extras.end());
}

// Judges every member on jobs threads through judge, collecting the
// verdicts by member position.
using judgeFunc =
    std::function<Result<verdict>(std::size_t index, const std::stop_token& stop,
                                  std::int64_t& drawn, const std::function<void()>& onRead)>;
pipelineEnd judgeMembers(std::stop_token ctx, const archiveInfo& info,
                         std::span<const archiveEntry* const> members, unsigned jobs,
                         const progressFunc& callback, const judgeFunc& judge,
                         std::vector<verdict>& verdicts) {
  std::int64_t processed = 0;
  throttledReporter reporter(callback, info, processed);
  memberSteps<verdict> steps;
  steps.write = judge;
  steps.take = [&](std::size_t index, verdict found) -> Error {
    verdicts[index] = std::move(found);
    reporter.countSettled();
    return {};
  };
  return runMembers(members, std::max(1u, jobs), ctx, reporter, processed, steps);
}

std::vector<const archiveEntry*> pointersTo(const archiveInfo& info) {
  std::vector<const archiveEntry*> members;
  members.reserve(info.entries.size());
  for (const archiveEntry& entry : info.entries) {
    members.push_back(&entry);
  }
  return members;
}

}  // namespace

folderComparison compareWithFolder(std::stop_token ctx, const backupFile& backup,
                                   const std::string& folderPath, const archiveInfo& info,
                                   const compareRequest& request, const progressFunc& callback) {
  folderComparison result;
  const Result<std::string> compression = readableCompression(&info);
  if (!compression.ok()) {
    result.error = compression.error();
    return result;
  }
  const Result<fs::folder> root = fs::folder::openFollowing(folderPath, fs::folderUse::read);
  if (!root.ok()) {
    result.error = root.error();
    return result;
  }
  fs::folderTable folders(root.value());
  const std::vector<const archiveEntry*> members = pointersTo(info);
  const std::vector<bool> last = lastOfEachName(members);
  // Each member is looked at on the thread that compares it: the looks are
  // most of the work where most files are unchanged.
  destinationView view(folders);
  const judgeFunc judge = [&](std::size_t i, const std::stop_token& stop, std::int64_t& drawn,
                              const std::function<void()>& onRead) -> Result<verdict> {
    const archiveEntry& entry = *members[i];
    if (!last[i]) {
      drawn = entry.length;
      return verdict{};
    }
    const Result<lookedAt> found = view.look(entry.name);
    if (!found.ok()) {
      drawn = entry.length;
      return verdict{std::nullopt, found.error()};
    }
    const lookedAt& at = found.value();
    // Another file's short name reaches that file, not one of this name.
    if (at.blockedByShortName || at.status.shortNameOfAnother) {
      drawn = entry.length;
      return verdict{difference::missing, {}};
    }
    if (at.blockedDepth > 0 ||
        (at.status.kind != fs::fileKind::none && at.status.kind != fs::fileKind::file)) {
      drawn = entry.length;
      return verdict{difference::type, {}};
    }
    if (at.status.kind == fs::fileKind::none) {
      drawn = entry.length;
      return verdict{difference::missing, {}};
    }
    if (request.compare == compareBy::quick) {
      drawn = entry.length;
      return verdict{quickDifference(entry, compression.value(), at.status), {}};
    }
    return compareBytes(folders, backup.file(), compression.value(), entry, at.status, folderPath,
                        ctx, stop, drawn, onRead);
  };
  std::vector<verdict> verdicts(members.size());
  const pipelineEnd end = judgeMembers(ctx, info, members, request.jobs, callback, judge, verdicts);
  if (end.error) {
    result.error = end.error;
    return result;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (verdicts[i].trouble) {
      result.troubles.push_back(verdicts[i].trouble);
    }
    if (verdicts[i].what) {
      result.differences.push_back({members[i]->name, *verdicts[i].what});
    }
  }
  if (request.extras) {
    findExtras(folders, info, request, result.extras, result.troubles);
  }
  // A folder that cannot be read troubles every member below it, and the
  // walk for extras too: it is named once.
  std::set<std::string> named;
  std::erase_if(result.troubles, [&](const Error& e) { return !named.insert(e.message()).second; });
  return result;
}

restorePreview previewRestore(std::stop_token ctx, const backupFile& backup,
                              const std::string& destination, const archiveInfo& info,
                              const restoreRules* rules, unsigned jobs,
                              const progressFunc& callback) {
  restorePreview result;
  const Result<std::string> compression = readableCompression(&info);
  if (!compression.ok()) {
    result.error = compression.error();
    return result;
  }
  const std::vector<const archiveEntry*> members = pointersTo(info);
  const std::vector<bool> last = lastOfEachName(members);
  const Result<fs::fileKind> there = fs::status(destination);
  if (!there.ok()) {
    result.error = there.error();
    return result;
  }
  if (there.value() == fs::fileKind::none) {
    // Nothing there yet: every name is new.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (last[i]) {
        result.names.emplace_back(members[i]->name, restoreAction::create);
      }
    }
    return result;
  }
  if (rules == nullptr) {
    // Without rules only a new or empty folder is a destination.
    const Result<std::string> first = fs::firstName(destination);
    if (!first.ok()) {
      result.error = first.error();
      return result;
    }
    if (there.value() != fs::fileKind::folder) {
      result.error = fail(msg::kNotANormalFolder);
      return result;
    }
    if (!first.value().empty()) {
      result.error = fail(msg::kFolderNotEmpty);
      return result;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (last[i]) {
        result.names.emplace_back(members[i]->name, restoreAction::create);
      }
    }
    return result;
  }
  const Result<fs::folder> root = fs::folder::openFollowing(destination, fs::folderUse::read);
  if (!root.ok()) {
    result.error = root.error();
    return result;
  }
  fs::folderTable folders(root.value());
  Result<restorePlan> planned = planRestore(folders, members, compression.value(), *rules, jobs);
  if (!planned.ok()) {
    result.error = planned.error();
    return result;
  }
  restorePlan& plan = planned.value();
  if (!plan.clashes.empty()) {
    result.clashes = std::move(plan.clashes);
    return result;
  }
  const judgeFunc judge = [&](std::size_t i, const std::stop_token& stop, std::int64_t& drawn,
                              const std::function<void()>& onRead) -> Result<verdict> {
    const plannedMember& member = plan.members[i];
    if (member.skipped || !member.what.compare) {
      drawn = members[i]->length;
      return verdict{};
    }
    return compareBytes(folders, backup.file(), compression.value(), *members[i], member.replaced,
                        destination, ctx, stop, drawn, onRead);
  };
  std::vector<verdict> verdicts(members.size());
  const pipelineEnd end = judgeMembers(ctx, info, members, jobs, callback, judge, verdicts);
  if (end.error) {
    result.error = end.error;
    return result;
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (plan.members[i].skipped) {
      continue;
    }
    restoreAction action = plan.members[i].what.action;
    if (plan.members[i].what.compare) {
      if (verdicts[i].trouble) {
        result.error = verdicts[i].trouble;
        return result;
      }
      // The same bytes at another time only get the member's time.
      action = verdicts[i].what == difference::differs ? restoreAction::replace
                                                       : restoreAction::unchanged;
    }
    result.names.emplace_back(members[i]->name, action);
  }
  return result;
}

}  // namespace kivpak
