#include "extraction/restore_plan.h"

#include <condition_variable>
#include <map>
#include <optional>
#include <set>

#include "archive/key_table.h"
#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "archive/worker_pool.h"
#include "extraction/temporary_name.h"
#include "fs/owners.h"

namespace kivpak {
namespace {

// Short temporary names start so; a digit follows.
constexpr std::string_view kShortTemporaryStart = ".kivpak-tmp-";

std::string keyOf(std::span<const std::string> names) {
  std::string key;
  for (const std::string& name : names) {
    key += name;
    key += '\\';
  }
  return key;
}

std::string shownOf(std::span<const std::string> names) {
  std::string shown;
  for (const std::string& name : names) {
    if (!shown.empty()) {
      shown += '/';
    }
    shown += name;
  }
  return shown;
}

std::string_view kindWord(fs::fileKind kind) {
  switch (kind) {
    case fs::fileKind::file:
      return msg::kAFile;
    case fs::fileKind::folder:
      return msg::kAFolder;
    case fs::fileKind::link:
      return msg::kALink;
    default:
      return msg::kASpecialFile;
  }
}

// A final name as the names of one restore are told apart: where the file
// system ignores case, lower-cased (into scratch).
std::string_view finalKey(std::string_view name, std::string& scratch) {
  if (nativeStyle != pathStyle::windows) {
    return name;
  }
  scratch = text::toLower(name);
  return scratch;
}

// The names in one folder that end as temporary names do, as the file
// system compares names: where a folder has none, no member in it needs a
// look for a temporary file of an earlier run.
using suffixedNames = std::set<std::string>;

bool endsAsTemporary(std::string_view name) {
  static const std::string suffix = fs::comparedName(kTemporarySuffix);
  return fs::comparedName(name).ends_with(suffix);
}

// The temporary file of an earlier run beside name in parent (the folder at
// elements), if there is one, goes into the plan; anything else at that name
// stands in the restore's way. listed: the folder's names that end so, when
// it was listed.
Error findStale(const fs::folder& parent, const std::vector<std::string>& elements,
                const std::string& name, restorePlan& plan, const suffixedNames* listed = nullptr) {
  bool suffixed = false;
  const std::string temporary = temporaryName(name, 1, nativeStyle, suffixed);
  if (!suffixed || (listed != nullptr && !listed->contains(fs::comparedName(temporary)))) {
    return {};
  }
  const std::string path = parent.path() + separator(nativeStyle) + temporary;
  const Result<fs::entryStatus> stale = fs::statusIn(parent, temporary, path);
  if (!stale.ok()) {
    return stale.error();
  }
  if (stale.value().kind == fs::fileKind::file) {
    plan.stale.emplace_back(elements, temporary);
  } else if (stale.value().kind != fs::fileKind::none) {
    std::vector<std::string> shown = elements;
    shown.push_back(temporary);
    plan.clashes.push_back(
        {fill(msg::kClashAtTemporary, {shownOf(shown), kindWord(stale.value().kind)})});
  }
  return {};
}

// Names the backup itself gives twice over, which no restore can place in
// one piece: a file where another member needs a folder, and a member at
// another's temporary name. One at a time, the later one would fail
// half-way; the plan names them first.
void findBackupClashes(std::span<const archiveEntry* const> members, const keyTable& files,
                       const std::vector<bool>& last, restorePlan& plan) {
  std::string scratch;
  std::set<std::string> named;
  const auto clash = [&](std::string_view message, std::string_view path) {
    if (named.insert(std::string(path)).second) {
      plan.clashes.push_back({fill(message, {shownPath(path)})});
    }
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!last[i]) {
      continue;
    }
    // Each folder on the way, then the name itself.
    const std::string_view name = members[i]->name;
    for (std::size_t end = name.find('\\');; end = name.find('\\', end + 1)) {
      const std::string_view path = name.substr(0, end);
      if (end != std::string_view::npos && files.contains(finalKey(path, scratch))) {
        clash(msg::kClashInBackup, path);
      }
      if (path.ends_with(kTemporarySuffix) &&
          files.contains(
              finalKey(path.substr(0, path.size() - kTemporarySuffix.size()), scratch))) {
        clash(msg::kClashWithTemporary, path);
      }
      if (end == std::string_view::npos) {
        break;
      }
    }
  }
}

// The files whose owners a restore cannot keep, by their owner and group
// and by those they would get.
class ownerChanges {
 public:
  // Notes member name, whose file planned says what happens to.
  void note(plannedMember& planned, std::string_view name) {
    const fs::entryStatus& old = planned.replaced;
    const bool written = planned.what.compare || planned.what.action == restoreAction::replace;
    if (!written || old.kind != fs::fileKind::file) {
      return;
    }
    const std::pair<std::int64_t, std::int64_t> now = fs::ownersOfReplacement(old.owner, old.group);
    if (now == std::pair(old.owner, old.group)) {
      return;
    }
    planned.ownersChange = true;
    const key k{old.owner, old.group, now.first, now.second};
    const auto [at, added] = index_.try_emplace(k, changes_.size());
    if (added) {
      changes_.push_back({k, 0, shownPath(name)});
    }
    ++changes_[at->second].count;
  }

  // One clash for each owner and group, in the order first met.
  void refuse(restorePlan& plan) const {
    for (const change& c : changes_) {
      const std::string from = fs::ownersText(c.k.owner, c.k.group);
      const std::string to = fs::ownersText(c.k.newOwner, c.k.newGroup);
      plan.clashes.push_back(
          {c.count == 1 ? fill(msg::kOwnerChangesOne, {from, c.first, to})
                        : fill(msg::kOwnerChanges, {std::to_string(c.count), from, c.first, to})});
    }
  }

 private:
  struct key {
    std::int64_t owner, group, newOwner, newGroup;
    auto operator<=>(const key&) const = default;
  };
  struct change {
    key k;
    std::int64_t count;
    std::string first;
  };
  std::map<key, std::size_t> index_;
  std::vector<change> changes_;
};

// The members' looks, made a window ahead of the plan that takes them in
// order, the window shared out among threads: where most files are already
// there, the looks (a call to the system each) are most of a plan's work. A
// look a thread could not make (memory ran out) is made when taken.
class looksAhead {
 public:
  looksAhead(destinationView& view, std::span<const archiveEntry* const> members,
             const std::vector<bool>& last, unsigned jobs)
      : view_(view), members_(members), last_(last) {
    if (jobs > 1) {
      pool_.emplace(jobs);
      if (pool_->size() == 0) {
        pool_.reset();
      }
    }
  }

  // Member i's look; i grows from call to call.
  Result<lookedAt> take(std::size_t i) {
    if (pool_ && i >= start_ + window_.size()) {
      fill(i);
    }
    if (i >= start_ && i - start_ < window_.size() && window_[i - start_]) {
      return std::move(*std::exchange(window_[i - start_], std::nullopt));
    }
    return view_.look(members_[i]->name);
  }

 private:
  static constexpr std::size_t kWindow = 4096;

  void fill(std::size_t from) {
    start_ = from;
    window_.assign(std::min(kWindow, members_.size() - from), std::nullopt);
    const std::size_t slices = pool_->size();
    const std::size_t each = (window_.size() + slices - 1) / slices;
    // A mutex and a condition variable, not a latch: on Windows the C++
    // library's latches can miss a wake-up.
    std::mutex mu;
    std::condition_variable allDone;
    std::size_t left = slices;
    // Told under the lock: once left is 0 the waiter may return, and these
    // go with it.
    const auto oneDone = [&] {
      const std::lock_guard lock(mu);
      --left;
      allDone.notify_one();
    };
    for (std::size_t s = 0; s < slices; ++s) {
      const std::size_t begin = std::min(window_.size(), s * each);
      const std::size_t end = std::min(window_.size(), begin + each);
      try {
        pool_->run([this, begin, end, &oneDone] {
          try {
            for (std::size_t k = begin; k < end; ++k) {
              if (last_[start_ + k]) {
                window_[k].emplace(view_.look(members_[start_ + k]->name));
              }
            }
          } catch (...) {
          }
          oneDone();
        });
      } catch (...) {
        oneDone();  // not queued: taken one by one
      }
    }
    std::unique_lock lock(mu);
    allDone.wait(lock, [&] { return left == 0; });
  }

  destinationView& view_;
  std::span<const archiveEntry* const> members_;
  const std::vector<bool>& last_;
  std::optional<workerPool> pool_;
  std::size_t start_ = 0;
  std::vector<std::optional<Result<lookedAt>>> window_;
};

}  // namespace

std::vector<std::string> elementsOf(std::string_view name) {
  std::vector<std::string> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('\\', start);
    elements.emplace_back(name.substr(start, end - start));
    if (end == std::string_view::npos) {
      return elements;
    }
    start = end + 1;
  }
}

Result<lookedAt> destinationView::look(std::string_view name) {
  const std::vector<std::string> elements = elementsOf(name);
  const std::span<const std::string> folders(elements.data(), elements.size() - 1);
  const std::string key = keyOf(folders);
  {
    const std::lock_guard lock(mu_);
    if (const auto known = absent_.find(key); known != absent_.end()) {
      return known->second;
    }
  }
  // Most names lie in a folder that is there: one look at the name itself.
  Result<std::shared_ptr<const fs::folder>> parent = folders_.find(folders);
  if (!parent.ok()) {
    // Which element is missing, or no folder: each one in turn.
    lookedAt found;
    std::shared_ptr<const fs::folder> at;
    for (std::size_t depth = 0; depth < folders.size(); ++depth) {
      const Result<std::shared_ptr<const fs::folder>> here =
          depth == 0 ? folders_.find({}) : folders_.find(folders.first(depth));
      if (!here.ok()) {
        return here.error();
      }
      const std::string path = here.value()->path() + separator(nativeStyle) + folders[depth];
      const Result<fs::entryStatus> element = fs::statusIn(*here.value(), folders[depth], path);
      if (!element.ok()) {
        return element.error();
      }
      if (element.value().kind != fs::fileKind::folder || element.value().shortNameOfAnother) {
        if (element.value().kind != fs::fileKind::none) {
          found.blockedDepth = depth + 1;
          found.blockedBy = element.value().kind;
          found.blockedByShortName = element.value().shortNameOfAnother;
        }
        const std::lock_guard lock(mu_);
        absent_.emplace(key, found);
        return found;
      }
    }
    // Every element is a folder now: it came meanwhile.
    parent = folders_.find(folders);
    if (!parent.ok()) {
      return parent.error();
    }
  }
  const std::string path = parent.value()->path() + separator(nativeStyle) + elements.back();
  Result<fs::entryStatus> status = fs::statusIn(*parent.value(), elements.back(), path);
  if (!status.ok()) {
    return status.error();
  }
  lookedAt found;
  found.status = std::move(status).value();
  found.parent = std::move(parent).value();
  return found;
}

keyTable finalNames(std::span<const archiveEntry* const> members) {
  return keyTable(members.size(), [members](std::size_t i, std::string& scratch) {
    return finalKey(members[i]->name, scratch);
  });
}

std::vector<bool> lastOfEachName(const keyTable& names, std::size_t count) {
  std::vector<bool> last(count, false);
  names.forEachGroup([&](std::span<const std::size_t> same) { last[same.back()] = true; });
  return last;
}

std::vector<bool> lastOfEachName(std::span<const archiveEntry* const> members) {
  return lastOfEachName(finalNames(members), members.size());
}

bool decodedSizeKnown(const archiveEntry& entry, std::string_view compression) {
  return compression == kStored || isStoredAsIs(entry.name);
}

bool matchesQuickly(const archiveEntry& entry, std::string_view compression,
                    const fs::entryStatus& file) {
  // A file still in its waiting bits was renamed by a run killed before it
  // could give them: its bytes are whole, its bits are not.
  return file.kind == fs::fileKind::file && entry.mtime > 0 && fs::sameTime(entry.mtime, file) &&
         (!decodedSizeKnown(entry, compression) || file.size == entry.length) &&
         (nativeStyle != pathStyle::posix || file.mode != fs::kWaitingMode);
}

decision decide(const restoreRules& rules, const archiveEntry& entry, std::string_view compression,
                const fs::entryStatus& file) {
  if (file.kind == fs::fileKind::none) {
    return {restoreAction::create, false};
  }
  // A link or special file is never what the backup holds; it is replaced
  // unless nothing may be.
  const bool aFile = file.kind == fs::fileKind::file;
  switch (rules.when) {
    case overwriteWhen::never:
      return {restoreAction::keep, false};
    case overwriteWhen::always:
      return {restoreAction::replace, false};
    case overwriteWhen::ifNewer:
      return {!aFile || entry.mtime > file.mtime + file.timeSlack ? restoreAction::replace
                                                                  : restoreAction::keep,
              false};
    case overwriteWhen::ifChanged:
      if (!aFile) {
        return {restoreAction::replace, false};
      }
      if (rules.compare == compareBy::content) {
        return {restoreAction::replace, true};
      }
      return {matchesQuickly(entry, compression, file) ? restoreAction::unchanged
                                                       : restoreAction::replace,
              false};
  }
  return {restoreAction::replace, false};
}

std::optional<restoreClash> clashOf(std::string_view name, const lookedAt& found) {
  const std::vector<std::string> elements = elementsOf(name);
  if (found.blockedDepth > 0) {
    const std::span<const std::string> way(elements.data(), found.blockedDepth);
    if (found.blockedByShortName) {
      return restoreClash{fill(msg::kClashBecause, {shownOf(way), msg::kShortNameOfAnother})};
    }
    return restoreClash{fill(msg::kClashOnTheWay, {shownOf(way), kindWord(found.blockedBy)})};
  }
  if (found.status.shortNameOfAnother) {
    return restoreClash{fill(msg::kClashBecause, {shownPath(name), msg::kShortNameOfAnother})};
  }
  if (found.status.kind == fs::fileKind::folder) {
    return restoreClash{fill(msg::kClashAtName, {shownPath(name)})};
  }
  return std::nullopt;
}

Result<restorePlan> planRestore(fs::folderTable& folders,
                                std::span<const archiveEntry* const> members,
                                std::string_view compression, const restoreRules& rules,
                                unsigned jobs, std::span<const std::string> leftOut) {
  restorePlan plan;
  plan.members.resize(members.size());
  const keyTable byName = finalNames(members);
  const std::vector<bool> last = lastOfEachName(byName, members.size());
  findBackupClashes(members, byName, last, plan);
  destinationView view(folders);
  std::set<std::string> clashes;                // a blocked folder clashes once for all below it
  std::map<std::string, suffixedNames> listed;  // by folder: each folder listed once
  ownerChanges owners;
  looksAhead looks(view, members, last, jobs);
  for (std::size_t i = 0; i < members.size(); ++i) {
    plannedMember& planned = plan.members[i];
    if (!last[i]) {
      planned.skipped = true;
      continue;
    }
    const archiveEntry& entry = *members[i];
    const Result<lookedAt> found = looks.take(i);
    if (!found.ok()) {
      return found.error();
    }
    if (std::optional<restoreClash> clash = clashOf(entry.name, found.value())) {
      if (clashes.insert(clash->message).second) {
        plan.clashes.push_back(std::move(*clash));
      }
      continue;
    }
    planned.what = decide(rules, entry, compression, found.value().status);
    planned.replaced = found.value().status;
    const std::shared_ptr<const fs::folder>& parent = found.value().parent;
    if (!parent) {
      continue;  // its folder is still to be made: nothing there, nor of an earlier run
    }
    std::vector<std::string> elements = elementsOf(entry.name);
    const std::string name = std::move(elements.back());
    elements.pop_back();
    if (planned.what.compare || planned.what.action == restoreAction::replace) {
      const std::string path = parent->path() + separator(nativeStyle) + name;
      if (rules.keepOwners && planned.replaced.kind == fs::fileKind::file) {
        if (Error e = fs::lookUpOwner(*parent, name, path, planned.replaced)) {
          return e;
        }
      }
      // What the file system would refuse a rename over stops the restore
      // before anything is written. A file only compared may turn out
      // unchanged; its rename, if it differs, says what stood in its way.
      if (!planned.what.compare) {
        if (const std::string_view why = fs::cannotReplace(*parent, name, path, planned.replaced);
            !why.empty()) {
          plan.clashes.push_back({fill(msg::kClashBecause, {shownPath(entry.name), why})});
          continue;
        }
      }
    }
    owners.note(planned, entry.name);
    // Each folder is listed once, for short temporary names and for the
    // names a member's temporary file of an earlier run could have.
    const auto [folder, first] = listed.try_emplace(keyOf(elements));
    if (first) {
      const Result<std::vector<std::string>> names = fs::namesIn(*parent);
      if (!names.ok()) {
        return names.error();
      }
      for (const std::string& n : names.value()) {
        if (n.starts_with(kShortTemporaryStart)) {
          std::vector<std::string> shown = elements;
          shown.push_back(n);
          plan.unclaimed.push_back(shownOf(shown));
        }
        if (endsAsTemporary(n)) {
          folder->second.insert(fs::comparedName(n));
        }
      }
    }
    if (Error e = findStale(*parent, elements, name, plan, &folder->second)) {
      return e;
    }
  }
  if (rules.keepOwners) {
    owners.refuse(plan);
  }
  for (const std::string& name : leftOut) {
    const Result<lookedAt> found = view.look(name);
    if (!found.ok()) {
      return found.error();
    }
    if (found.value().parent) {
      std::vector<std::string> elements = elementsOf(name);
      const std::string own = std::move(elements.back());
      elements.pop_back();
      if (Error e = findStale(*found.value().parent, elements, own, plan)) {
        return e;
      }
    }
  }
  return plan;
}

Error removeStale(fs::folderTable& folders, const restorePlan& plan) {
  for (const auto& [names, name] : plan.stale) {
    const Result<std::shared_ptr<const fs::folder>> where = folders.find(names);
    if (!where.ok()) {
      return where.error();
    }
    const std::string path = where.value()->path() + separator(nativeStyle) + name;
    if (Error e = fs::removeFileIn(*where.value(), name, path)) {
      return e;
    }
  }
  return {};
}

std::string_view actionWord(restoreAction action) {
  switch (action) {
    case restoreAction::create:
      return "new";
    case restoreAction::replace:
      return "replace";
    case restoreAction::unchanged:
      return "unchanged";
    case restoreAction::keep:
      return "keep";
  }
  return "";
}

std::string_view differenceWord(difference what) {
  switch (what) {
    case difference::missing:
      return "missing";
    case difference::type:
      return "type";
    case difference::differs:
      return "differs";
    case difference::time:
      return "time";
  }
  return "";
}

}  // namespace kivpak
