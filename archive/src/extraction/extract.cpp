#include "archive/extract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "archive/selection.h"
#include "extraction/compare_sink.h"
#include "extraction/extract_internal.h"
#include "extraction/member_pipeline.h"
#include "extraction/member_writer.h"
#include "extraction/name_index.h"
#include "extraction/pending_group.h"
#include "extraction/restore_plan.h"
#include "extraction/temporary_name.h"
#include "fs/file.h"

namespace kivpak {
namespace {

// A second guard behind the member path rules: the final path must lie
// inside the destination.
bool staysInside(const std::string& destination, const std::string& finalPath) {
  const std::optional<std::string> relative = relativePath(destination, finalPath, nativeStyle);
  if (!relative || *relative == ".." || isAbsolutePath(*relative, nativeStyle)) {
    return false;
  }
  const std::string climb = std::string("..") + separator(nativeStyle);
  return !relative->starts_with(climb);
}

// A temporary file taking a member's decoded bytes. Remembers whether the
// file failed, to tell the destination's failure from the member's.
class fileSink final : public byteSink {
 public:
  explicit fileSink(fs::temporaryFile& file) : file_(file) {}
  Error write(std::span<const char> data) override {
    Error e = file_.write(data);
    failed = failed || e;
    return e;
  }
  bool failed = false;

 private:
  fs::temporaryFile& file_;
};

// Only a folder on a disk is a destination, judged by what opened rather
// than by the name that opened it.
Error checkNormalFolder(const fs::folder& opened) {
  const Result<fs::openedKind> kind = fs::kindOf(opened);
  if (!kind.ok()) {
    return kind.error();
  }
  if (!kind.value().onDisk || !kind.value().folder) {
    return fail(msg::kNotANormalFolder);
  }
  return {};
}

}  // namespace

Error ensureEmptyDir(const std::string& path) {
  // Whatever opens there is asked what it is: a name can list as nothing, or
  // as a folder, and still open a device.
  if (const Result<fs::folder> opened = fs::folder::open(path); opened.ok()) {
    if (Error e = checkNormalFolder(opened.value())) {
      return e;
    }
  }
  const Result<fs::fileKind> kind = fs::linkStatus(path);
  if (!kind.ok()) {
    return kind.error();
  }
  if (kind.value() == fs::fileKind::none) {
    return fs::createFolders(path);
  }
  if (kind.value() != fs::fileKind::folder) {
    return fail(msg::kNotANormalFolder);
  }
  const Result<std::string> first = fs::firstName(path);
  if (!first.ok()) {
    return first.error();
  }
  if (!first.value().empty()) {
    return fail(msg::kFolderNotEmpty);
  }
  return {};
}

namespace {

// What every member of one extraction shares.
struct extraction {
  const std::string& destination;
  const fs::readOnlyFile& backup;
  std::string_view compression;
  fs::folderTable& folders;
  durability& durable;
  bool flushEachFile;  // no file-system sync makes a group durable
  bool keepGoing;      // a member whose data fails is lost, not the job's end
  std::atomic<unsigned> shortNames{0};
  openSlots keptOpen{fs::filesToKeepOpen()};
  unsigned jobs = 1;                  // threads one large bzip2 member may be decoded on
  const restorePlan* plan = nullptr;  // with overwrite rules: by member position
};

// The member's temporary file in its folder: the suffixed name, or the
// job's next short name, drawn again while it is taken.
Result<fs::temporaryFile> createTemporary(extraction& job, const fs::folder& where,
                                          const std::vector<std::string>& folderNames,
                                          std::string_view name, const fs::fileTraits& traits) {
  while (true) {
    bool suffixed = false;
    bool taken = false;
    Result<fs::temporaryFile> created = fs::temporaryFile::create(
        job.folders.root(), folderNames, where,
        temporaryName(name, job.shortNames.fetch_add(1) + 1, nativeStyle, suffixed), taken, traits);
    if (created.ok() || !taken || suffixed) {
      return created;
    }
  }
}

// A member written under its temporary name, or, when the job keeps going,
// lost for its data's sake (its temporary file removed), or left as its
// final name holds it.
struct writtenMember {
  std::optional<pendingMember> member;
  Error lost;                              // the reason, when member is empty and nothing was left
  std::optional<restoreAction> left = {};  // unchanged or keep
  bool skipped = false;                    // an earlier member of its name
  bool retime = false;                     // unchanged, but its time is to be the member's
};

// What a new file takes on: the replaced file's permission bits (on Windows,
// its permissions), owner and attributes; for a new name, its folder's owner
// where owners may be set. A replaced file whose permissions cannot be read
// is not replaced: its replacement could be open to more readers.
Result<fs::fileTraits> traitsFor(const plannedMember* planned, const fs::folder& parent,
                                 const std::string& name) {
  fs::fileTraits traits;
  if (planned == nullptr) {
    return traits;
  }
  if (planned->replaced.kind == fs::fileKind::file) {
    const fs::entryStatus& old = planned->replaced;
    if (nativeStyle == pathStyle::posix) {
      // Never set-id with the backup's bytes, as a write by anyone else
      // would clear them too; the sticky bit and the rest stay.
      traits.mode = old.mode & ~std::uint32_t{06000};
    }
    traits.owner = old.owner;
    traits.group = old.group;
    traits.attributes = old.attributes;
    Result<std::vector<std::byte>> security =
        fs::securityToKeep(parent, name, parent.path() + separator(nativeStyle) + name);
    if (!security.ok()) {
      return security.error();
    }
    traits.security = std::move(security).value();
    return traits;
  }
  if (fs::canSetOwners()) {
    const Result<fs::entryStatus> folder = fs::statusOf(parent);
    if (!folder.ok()) {
      return folder.error();
    }
    traits.owner = folder.value().owner;
    traits.group = folder.value().group;
  }
  return traits;
}

// One member written completely under its temporary name, with its time
// set, flushed when the job flushes each file, and kept open for its rename
// while the job has room for it, closed otherwise.
Result<writtenMember> writeToTemporary(extraction& job, std::size_t index,
                                       const archiveEntry& entry, const std::stop_token& ctx,
                                       const std::stop_token& stop, std::int64_t& drawn,
                                       const std::function<void()>& onRead) {
  const plannedMember* planned = job.plan ? &job.plan->members[index] : nullptr;
  if (planned != nullptr && leftAsItIs(*planned)) {
    drawn = entry.length;
    if (planned->skipped) {
      writtenMember skipped;
      skipped.skipped = true;
      return skipped;
    }
    return writtenMember{std::nullopt, {}, planned->what.action};
  }
  const std::string finalPath = memberPath(job.destination, entry.name);
  if (!staysInside(job.destination, finalPath)) {
    return fail(msg::kUnsafeFilePath, {messageName(entry.name)});
  }
  std::vector<std::string> elements = elementsOf(entry.name);
  const std::string name = std::move(elements.back());
  elements.pop_back();
  bool metLink = false;
  const Result<std::shared_ptr<const fs::folder>> parent =
      job.folders.make(elements, index, metLink);
  if (!parent.ok()) {
    // A link met on the way is the backup's business no more than a failing
    // member is; any other folder error is the file system's own.
    return metLink
               ? fail(msg::kErrorExtracting, {messageName(entry.name), parent.error().message()})
               : parent.error();
  }
  const Result<fs::fileTraits> traits = traitsFor(planned, *parent.value(), name);
  if (!traits.ok()) {
    return fail(msg::kCannotCreate, {messageName(entry.name), traits.error().message()});
  }
  const auto create = [&]() -> Result<fs::temporaryFile> {
    Result<fs::temporaryFile> made =
        createTemporary(job, *parent.value(), elements, name, traits.value());
    if (!made.ok()) {
      return fail(msg::kCannotCreate, {messageName(entry.name), made.error().message()});
    }
    return made;
  };
  std::optional<fs::temporaryFile> temporary;
  std::optional<fileSink> sink;
  bool divergeFailed = false;
  bool decodeAgain = false;
  Error failed;
  if (planned != nullptr && planned->what.compare) {
    // Equal bytes are not written at all. A difference at the first byte
    // sends the rest to the file; one after an equal part decodes the member
    // again from its start: the part found equal is the live file's, which
    // the site may be writing into.
    const std::string existingPath = memberPath(job.destination, entry.name);
    bool equal = false;
    bool fileFailed = false;
    {
      const Result<fs::readOnlyFile> existing =
          fs::readOnlyFile::openIn(*parent.value(), name, existingPath);
      if (!existing.ok()) {
        return fail(msg::kErrorExtracting, {messageName(entry.name), existing.error().message()});
      }
      compareSink compare(existing.value(), planned->replaced.size,
                          [&](std::int64_t equalBytes) -> Result<byteSink*> {
                            if (equalBytes > 0) {
                              job.durable.diverged(entry.name);
                              decodeAgain = true;
                              return nullptr;
                            }
                            Result<fs::temporaryFile> made = create();
                            if (!made.ok()) {
                              divergeFailed = true;
                              return made.error();
                            }
                            temporary.emplace(std::move(made).value());
                            sink.emplace(*temporary);
                            return &*sink;
                          });
      failed = writeMember(
          {compare, job.backup, stop, drawn, onRead, entry, job.compression, 0, job.jobs});
      if (!failed) {
        failed = compare.finish();
      }
      equal = !failed && compare.equal();
      fileFailed = failed && compare.fileFailed();
    }
    if (equal) {
      writtenMember unchanged{std::nullopt, {}, restoreAction::unchanged};
      unchanged.retime = entry.mtime > 0 && !fs::sameTime(entry.mtime, planned->replaced);
      return unchanged;
    }
    if (fileFailed) {
      return memberFailure(ctx, entry, failed);
    }
    // Found to differ: the plan could not know it would be replaced. Decided
    // from the attributes read, as the file system cannot be trusted to
    // refuse: a rename over a read-only file fails on Windows.
    if (planned->replaced.readOnly) {
      return fail(msg::kErrorExtracting, {messageName(entry.name), msg::kReadOnlyFile});
    }
  }
  if (!temporary && (planned == nullptr || !planned->what.compare || decodeAgain)) {
    Result<fs::temporaryFile> made = create();
    if (!made.ok()) {
      return made.error();
    }
    temporary.emplace(std::move(made).value());
    sink.emplace(*temporary);
    // Stored bytes read a second time count once: progress goes on from the
    // furthest point the comparison reached.
    std::int64_t read = 0;
    const std::function<void()> onReadAgain = [&] {
      drawn = std::max(drawn, read);
      onRead();
    };
    failed = writeMember({*sink, job.backup, stop, decodeAgain ? read : drawn,
                          decodeAgain ? onReadAgain : onRead, entry, job.compression, 0, job.jobs});
    drawn = std::max(drawn, read);
  }
  const bool destinationFailed = divergeFailed || (sink && sink->failed);
  if (failed && job.keepGoing && !destinationFailed && !stop.stop_requested()) {
    return writtenMember{std::nullopt, failed};  // the file goes with temporary
  }
  if (failed) {
    return memberFailure(ctx, entry, failed);
  }
  fs::temporaryFile& file = *temporary;  // made: the bytes differed
  {
    file.setTimes(entry.mtime);
    if (job.flushEachFile) {
      failed = job.durable.flushFile(file);
    }
  }
  openSlots::slot held;
  if (!failed) {
    held = job.keptOpen.take();
    if (!held) {
      failed = file.close();
    }
  }
  if (failed) {
    return memberFailure(ctx, entry, failed);
  }
  std::optional<fs::entryStatus> expected;
  if (planned != nullptr) {
    expected = planned->replaced;
  }
  return writtenMember{
      pendingMember{index, &entry, std::move(held), std::move(*temporary), name, expected}, {}};
}

// The destination, open: a new or empty folder, or with overwrite rules any
// folder, made when missing and reached through a link the user named.
Result<fs::folder> openDestination(const std::string& destination, bool overwrite) {
  // A device that is absent (a port the machine lacks) opens nothing, and is
  // no folder to make either.
  if (overwrite) {
    if (const Result<fs::fileKind> kind = fs::linkStatus(destination);
        kind.ok() && kind.value() == fs::fileKind::other) {
      return fail(msg::kNotANormalFolder);
    }
  }
  if (Error e = overwrite ? fs::createFolders(destination) : ensureEmptyDir(destination)) {
    return e;
  }
  Result<fs::folder> root =
      overwrite ? fs::folder::openFollowing(destination) : fs::folder::open(destination);
  if (!root.ok()) {
    return root.error();
  }
  if (Error e = checkNormalFolder(root.value())) {
    return e;
  }
  return root;
}

// Makes the names of everything renamed durable: one sync of the file
// system where there is one, a flush of every folder touched otherwise.
// Every file is in place by now, and the error says so.
Error makeRenamesDurable(extraction& job) {
  const auto notDurable = [](const Error& e) {
    return fail(msg::kRenamesNotDurable, {e.message()});
  };
  if (fs::hasFileSystemSync()) {
    if (Error e = job.durable.syncAll(job.folders.root())) {
      return notDurable(e);
    }
    return {};
  }
  std::vector<std::vector<std::string>> touched = job.folders.touched();
  touched.emplace_back();  // the destination itself
  for (const std::vector<std::string>& names : touched) {
    const Result<std::shared_ptr<const fs::folder>> where = job.folders.find(names);
    if (!where.ok()) {
      return notDurable(where.error());
    }
    if (Error e = job.durable.flushFolder(*where.value())) {
      return notDurable(e);
    }
  }
  return {};
}

}  // namespace

namespace {

// Whether a plan replaces any file: the restore then runs in two phases.
bool replacesFiles(const restorePlan& plan) {
  return std::any_of(plan.members.begin(), plan.members.end(), [](const plannedMember& m) {
    return !m.skipped && (m.what.action == restoreAction::replace || m.what.compare);
  });
}

// Every new copy waits beside its old file until the last is written: the
// room they take, where the backup records decoded sizes, must be free.
Error checkSpace(const fs::folder& root, std::span<const archiveEntry* const> members,
                 const restorePlan& plan, std::string_view compression) {
  std::int64_t needed = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const plannedMember& m = plan.members[i];
    const bool written = !m.skipped && (m.what.compare || m.what.action == restoreAction::create ||
                                        m.what.action == restoreAction::replace);
    if (written && decodedSizeKnown(*members[i], compression)) {
      needed += members[i]->length;
    }
  }
  const Result<std::int64_t> free = fs::freeSpace(root);
  if (!free.ok() || needed <= free.value()) {
    return {};  // what cannot be known is found by the writes, still in phase one
  }
  constexpr std::int64_t kMegabyte = 1000 * 1000;
  return fail(msg::kNeedsSpace, {std::to_string((needed + kMegabyte - 1) / kMegabyte),
                                 std::to_string(free.value() / kMegabyte)});
}

// What the rules make now of a member's final name that changed since the
// plan; a comparison that was made is out of date, and the file differs.
restoreAction judgeAgain(const restoreRules& rules, const archiveEntry& entry,
                         std::string_view compression, const fs::entryStatus& now) {
  const decision d = decide(rules, entry, compression, now);
  return d.compare ? restoreAction::replace : d.action;
}

// Members still being written when their folder was found moved away left
// their temporary files there, where a removal from the root cannot reach:
// they go through the handle that still does.
void removeLeftIn(const pendingGroup::movedFolder& moved,
                  std::span<const archiveEntry* const> members) {
  for (const archiveEntry* entry : members) {
    std::vector<std::string> elements = elementsOf(entry->name);
    const std::string name = std::move(elements.back());
    elements.pop_back();
    bool suffixed = false;
    const std::string temporary = temporaryName(name, 1, nativeStyle, suffixed);
    if (suffixed && elements == moved.names) {
      const std::string path = moved.held->path() + separator(nativeStyle) + temporary;
      (void)fs::removeFileIn(*moved.held, temporary, path);
    }
  }
}

}  // namespace

extractResult extractArchive(std::stop_token ctx, const backupFile& backup,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options, durability& durable) {
  const Result<std::string> compression = readableCompression(info);
  if (!compression.ok()) {
    return {0, compression.error()};
  }
  // Everything below the destination is reached from this handle.
  const Result<fs::folder> root = openDestination(destination, options.overwrite.has_value());
  if (!root.ok()) {
    return {0, root.error()};
  }
  fs::folderTable folders(root.value());
  extraction job{destination,
                 backup.file(),
                 compression.value(),
                 folders,
                 durable,
                 !options.groupCommits || !fs::hasFileSystemSync(),
                 static_cast<bool>(options.onLost)};
  job.jobs = std::max(1u, options.jobs);
  std::vector<const archiveEntry*> members;
  members.reserve(info->entries.size());
  for (const archiveEntry& entry : info->entries) {
    members.push_back(&entry);
  }
  extractResult result;
  restorePlan plan;
  bool twoPhases = false;
  if (options.overwrite) {
    folders.giveParentsOwners();
    Result<restorePlan> planned = planRestore(folders, members, compression.value(),
                                              *options.overwrite, job.jobs, options.leftOut);
    if (!planned.ok()) {
      return {0, planned.error()};
    }
    plan = std::move(planned).value();
    if (!plan.clashes.empty()) {
      result.error = Error::make(plan.clashes.front().message);
      result.clashes = std::move(plan.clashes);
      return result;
    }
    twoPhases = replacesFiles(plan);
    if (twoPhases) {
      if (Error e = checkSpace(root.value(), members, plan, compression.value())) {
        result.error = e;
        result.nothingChanged = true;
        return result;
      }
    }
    if (Error e = removeStale(folders, plan)) {
      return {0, e};
    }
    result.unclaimed = std::move(plan.unclaimed);
    job.plan = &plan;
  }

  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  // Members started and not yet in place, by name: a member that meets one
  // of them waits, so that every mode leaves what one at a time leaves.
  nameIndex unplaced;
  // A member a restore leaves as it is touches no name: it waits for none
  // and none waits for it, so it stays out of the index (which costs more
  // than the rest of its work).
  const auto indexed = [&](std::size_t index) {
    return job.plan == nullptr || !leftAsItIs(job.plan->members[index]);
  };
  const auto temporaryOf = [](const archiveEntry& entry, bool& suffixed) {
    return temporaryName(elementsOf(entry.name).back(), 1, nativeStyle, suffixed);
  };
  const auto unplace = [&](const archiveEntry& entry) {
    bool suffixed = false;
    const std::string temporary = temporaryOf(entry, suffixed);
    unplaced.remove(entry.name, temporary, suffixed);
  };
  pendingGroup::callbacks on;
  on.placed = [&](const pendingMember& m, bool replaced) {
    unplace(*m.entry);
    if (job.plan != nullptr) {
      ++(replaced ? result.counts.replaced : result.counts.created);
      if (replaced && plan.members[m.index].ownersChange) {
        ++result.counts.ownersChanged;
      }
    }
  };
  if (job.plan != nullptr) {
    on.judge = [&](const pendingMember& m, const fs::entryStatus& now) {
      return judgeAgain(*options.overwrite, *m.entry, compression.value(), now);
    };
    on.left = [&](const pendingMember& m, restoreAction action) {
      unplace(*m.entry);
      reporter.countSettled();
      if (action == restoreAction::keep) {
        ++result.counts.kept;
        result.keptAsFound.push_back(shownPath(m.entry->name));
      } else {
        ++result.counts.unchanged;
      }
    };
  }
  pendingGroup group(folders, durable, !job.flushEachFile, twoPhases, options.groupLimit, reporter,
                     clock, std::move(on));
  bool renamed = false;
  const auto commit = [&]() -> Error {
    renamed = renamed || !group.empty();
    return group.commit(ctx);
  };
  // A due group: its sync goes on while the next members are written.
  const auto commitDue = [&]() -> Error {
    renamed = renamed || !group.empty();
    return group.commitLater(ctx);
  };
  // Files found equal whose time is to be the member's: given it at once,
  // or, in two phases, with the renames.
  std::vector<std::size_t> retimes;
  const auto retime = [&](std::size_t index) -> Error {
    std::vector<std::string> elements = elementsOf(members[index]->name);
    const std::string name = std::move(elements.back());
    elements.pop_back();
    const Result<std::shared_ptr<const fs::folder>> where = folders.find(elements);
    if (!where.ok()) {
      return memberFailure(ctx, *members[index], where.error());
    }
    const std::string path = where.value()->path() + separator(nativeStyle) + name;
    if (Error e = fs::setTimesIn(*where.value(), name, members[index]->mtime, path)) {
      return memberFailure(ctx, *members[index], e);
    }
    return {};
  };

  memberSteps<writtenMember> steps;
  steps.write = [&](std::size_t index, const std::stop_token& stop, std::int64_t& drawn,
                    const std::function<void()>& onRead) {
    return writeToTemporary(job, index, *members[index], ctx, stop, drawn, onRead);
  };
  steps.take = [&](std::size_t index, writtenMember written) -> Error {
    if (written.skipped || written.left) {
      if (indexed(index)) {
        unplace(*members[index]);
      }
      reporter.countSettled();
      if (written.left) {
        ++(*written.left == restoreAction::keep ? result.counts.kept : result.counts.unchanged);
      }
      if (written.retime) {
        if (twoPhases) {
          retimes.push_back(index);
        } else if (Error e = retime(index)) {
          return e;
        }
      }
      return {};
    }
    if (!written.member) {
      unplace(*members[index]);
      options.onLost(*members[index], written.lost);
      return {};
    }
    group.add(std::move(*written.member));
    if (twoPhases) {
      return {};
    }
    if (!options.groupCommits) {
      return commit();
    }
    // A full group's sync goes on while the next is written; a group that
    // came of age goes into place now, its files having waited long enough.
    if (group.full()) {
      return commitDue();
    }
    return group.due() ? commit() : group.placeSynced();
  };
  if (!twoPhases) {
    // In two phases nothing is placed before the end, and the plan has
    // refused the names that would have to wait for one another.
    steps.claim = [&](std::size_t index) {
      if (!indexed(index)) {
        return true;
      }
      bool suffixed = false;
      const std::string temporary = temporaryOf(*members[index], suffixed);
      if (unplaced.meets(members[index]->name, temporary, suffixed)) {
        return false;
      }
      unplaced.add(members[index]->name, temporary, suffixed);
      return true;
    };
  }
  if (job.plan != nullptr) {
    steps.quick = [&](std::size_t index) { return leftAsItIs(job.plan->members[index]); };
  }
  steps.folder = [&](std::size_t index) {
    const std::string_view name = members[index]->name;
    const std::size_t at = name.rfind('\\');
    return at == std::string_view::npos ? std::string_view() : name.substr(0, at);
  };
  steps.settle = commit;
  // While a member is written, a due group goes into place before the
  // member goes on: its files appear while a large member is decoded.
  steps.tick = [&]() -> Error { return group.due() ? commit() : group.placeSynced(); };

  const pipelineEnd end = runMembers(std::span<const archiveEntry* const>(members),
                                     std::max(1u, options.jobs), ctx, reporter, processed, steps);
  Error error;
  if (twoPhases) {
    result.toPlace = static_cast<std::int64_t>(group.size());
    if (end.error) {
      group.discard();  // the first phase failed: the site stays as it was
      error = end.error;
    } else {
      error = commit();
      for (std::size_t i = 0; !error && i < retimes.size(); ++i) {
        error = retime(retimes[i]);
      }
    }
    result.nothingChanged = error && !group.changedAnything();
  } else {
    // The complete members still waiting go into place, whatever ended the job.
    error = commit();
    if (!error) {
      error = end.error;
    }
  }
  if (const std::optional<pendingGroup::movedFolder>& moved = group.moved()) {
    removeLeftIn(*moved, members);
  }
  if (renamed) {
    if (Error e = makeRenamesDurable(job); e && !error) {
      error = e;
    }
  }
  if (error) {
    // Folders made only for members after the one that failed go; in two
    // phases that failed before any rename, every folder made goes.
    folders.removeMadeFrom(result.nothingChanged ? 0 : std::min(end.at, group.failedAt()) + 1);
  }
  result.filesWritten = reporter.written();
  result.error = error;
  return result;
}

extractResult extractArchive(std::stop_token ctx, const backupFile& backup,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options) {
  durability durable;
  return extractArchive(std::move(ctx), backup, destination, info, callback, clock, options,
                        durable);
}

extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options) {
  if (const Result<std::string> compression = readableCompression(info); !compression.ok()) {
    return {0, compression.error()};
  }
  if (Error e = options.overwrite ? Error{} : ensureEmptyDir(destination)) {
    return {0, e};
  }
  const Result<backupFile> backup = backupFile::open(backupPath);
  if (!backup.ok()) {
    return {0, backup.error()};
  }
  return extractArchive(std::move(ctx), backup.value(), destination, info, callback, clock,
                        options);
}

}  // namespace kivpak
