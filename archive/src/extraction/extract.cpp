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
};

// What a new file takes on: the replaced file's permission bits, owner and
// attributes; for a new name, its folder's owner where owners may be set.
Result<fs::fileTraits> traitsFor(const plannedMember* planned, const fs::folder& parent) {
  fs::fileTraits traits;
  if (planned == nullptr) {
    return traits;
  }
  if (planned->replaced.kind == fs::fileKind::file) {
    const fs::entryStatus& old = planned->replaced;
    if (nativeStyle == pathStyle::posix) {
      traits.mode = old.mode;
    }
    traits.owner = old.owner;
    traits.group = old.group;
    traits.attributes = old.attributes;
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
// set, flushed when the job flushes each file, and closed: it holds no
// handle once written.
Result<writtenMember> writeToTemporary(extraction& job, std::size_t index,
                                       const archiveEntry& entry, const std::stop_token& ctx,
                                       const std::stop_token& stop, std::int64_t& drawn,
                                       const std::function<void()>& onRead) {
  const plannedMember* planned = job.plan ? &job.plan->members[index] : nullptr;
  if (planned != nullptr) {
    if (planned->skipped) {
      drawn = entry.length;
      writtenMember skipped;
      skipped.skipped = true;
      return skipped;
    }
    if (!planned->what.compare && (planned->what.action == restoreAction::keep ||
                                   planned->what.action == restoreAction::unchanged)) {
      drawn = entry.length;
      return writtenMember{std::nullopt, {}, planned->what.action};
    }
    // Decided here, from the attributes read, as the file system cannot be
    // trusted to refuse: a rename over a read-only file fails on Windows.
    if (planned->replaced.readOnly) {
      return fail(msg::kErrorExtracting, {entry.name, msg::kReadOnlyFile});
    }
  }
  const std::string finalPath = memberPath(job.destination, entry.name);
  if (!staysInside(job.destination, finalPath)) {
    return fail(msg::kUnsafeFilePath, {entry.name});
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
    return metLink ? fail(msg::kErrorExtracting, {entry.name, parent.error().message()})
                   : parent.error();
  }
  const Result<fs::fileTraits> traits = traitsFor(planned, *parent.value());
  if (!traits.ok()) {
    return fail(msg::kCannotCreate, {entry.name, traits.error().message()});
  }
  const auto create = [&]() -> Result<fs::temporaryFile> {
    Result<fs::temporaryFile> made =
        createTemporary(job, *parent.value(), elements, name, traits.value());
    if (!made.ok()) {
      return fail(msg::kCannotCreate, {entry.name, made.error().message()});
    }
    return made;
  };
  std::optional<fs::temporaryFile> temporary;
  std::optional<fileSink> sink;
  bool divergeFailed = false;
  Error failed;
  if (planned != nullptr && planned->what.compare) {
    // Equal bytes are not written at all; at the first difference the file
    // is written after all, beginning with the bytes found equal.
    const std::string existingPath = memberPath(job.destination, entry.name);
    bool equal = false;
    bool fileFailed = false;
    {
      const Result<fs::readOnlyFile> existing =
          fs::readOnlyFile::openIn(*parent.value(), name, existingPath);
      if (!existing.ok()) {
        return fail(msg::kErrorExtracting, {entry.name, existing.error().message()});
      }
      compareSink compare(existing.value(), planned->replaced.size,
                          [&](std::int64_t equalBytes) -> Result<byteSink*> {
                            Result<fs::temporaryFile> made = create();
                            if (!made.ok()) {
                              divergeFailed = true;
                              return made.error();
                            }
                            temporary.emplace(std::move(made).value());
                            sink.emplace(*temporary);
                            if (Error e = copyPrefix(existing.value(), equalBytes, *sink)) {
                              divergeFailed = true;
                              return e;
                            }
                            return &*sink;
                          });
      failed = writeMember(
          {compare, job.backup, stop, drawn, onRead, entry, job.compression, 0, job.jobs});
      if (!failed) {
        failed = compare.finish();
      }
      equal = !failed && compare.equal();
      fileFailed = failed && compare.fileFailed();
    }  // the old file is closed before its time is set
    if (equal) {
      if (entry.mtime > 0 && planned->replaced.mtime != entry.mtime) {
        if (Error e = fs::setTimesIn(*parent.value(), name, entry.mtime, existingPath)) {
          return memberFailure(ctx, entry, e);
        }
      }
      return writtenMember{std::nullopt, {}, restoreAction::unchanged};
    }
    if (fileFailed) {
      return memberFailure(ctx, entry, failed);
    }
  } else {
    Result<fs::temporaryFile> made = create();
    if (!made.ok()) {
      return made.error();
    }
    temporary.emplace(std::move(made).value());
    sink.emplace(*temporary);
    failed =
        writeMember({*sink, job.backup, stop, drawn, onRead, entry, job.compression, 0, job.jobs});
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
  if (!failed) {
    failed = file.close();
  }
  if (failed) {
    return memberFailure(ctx, entry, failed);
  }
  return writtenMember{pendingMember{index, &entry, std::move(*temporary), name}, {}};
}

// The destination, open: a new or empty folder, or with overwrite rules any
// folder, made when missing and reached through a link the user named.
Result<fs::folder> openDestination(const std::string& destination, bool overwrite) {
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
  if (options.overwrite) {
    folders.giveParentsOwners();
    Result<restorePlan> planned =
        planRestore(folders, members, compression.value(), *options.overwrite, options.leftOut);
    if (!planned.ok()) {
      return {0, planned.error()};
    }
    plan = std::move(planned).value();
    if (!plan.clashes.empty()) {
      result.error = Error::make(plan.clashes.front().message);
      result.clashes = std::move(plan.clashes);
      return result;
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
  const auto temporaryOf = [](const archiveEntry& entry, bool& suffixed) {
    return temporaryName(elementsOf(entry.name).back(), 1, nativeStyle, suffixed);
  };
  const auto unplace = [&](const archiveEntry& entry) {
    bool suffixed = false;
    const std::string temporary = temporaryOf(entry, suffixed);
    unplaced.remove(entry.name, temporary, suffixed);
  };
  pendingGroup group(folders, durable, !job.flushEachFile, options.groupLimit, reporter, clock,
                     [&](const pendingMember& m) {
                       unplace(*m.entry);
                       if (job.plan != nullptr) {
                         ++(plan.members[m.index].what.action == restoreAction::create
                                ? result.counts.created
                                : result.counts.replaced);
                       }
                     });
  bool renamed = false;
  const auto commit = [&]() -> Error {
    renamed = renamed || !group.empty();
    return group.commit(ctx);
  };

  memberSteps<writtenMember> steps;
  steps.write = [&](std::size_t index, const std::stop_token& stop, std::int64_t& drawn,
                    const std::function<void()>& onRead) {
    return writeToTemporary(job, index, *members[index], ctx, stop, drawn, onRead);
  };
  steps.take = [&](std::size_t index, writtenMember written) -> Error {
    if (written.skipped || written.left) {
      unplace(*members[index]);
      reporter.countSettled();
      if (written.left) {
        ++(*written.left == restoreAction::keep ? result.counts.kept : result.counts.unchanged);
      }
      return {};
    }
    if (!written.member) {
      unplace(*members[index]);
      options.onLost(*members[index], written.lost);
      return {};
    }
    group.add(std::move(*written.member));
    return !options.groupCommits || group.due() ? commit() : Error{};
  };
  steps.claim = [&](std::size_t index) {
    bool suffixed = false;
    const std::string temporary = temporaryOf(*members[index], suffixed);
    if (unplaced.meets(members[index]->name, temporary, suffixed)) {
      return false;
    }
    unplaced.add(members[index]->name, temporary, suffixed);
    return true;
  };
  steps.settle = commit;
  steps.tick = [&]() -> Error { return group.due() ? commit() : Error{}; };

  const pipelineEnd end = runMembers(std::span<const archiveEntry* const>(members),
                                     std::max(1u, options.jobs), ctx, reporter, processed, steps);
  // The complete members still waiting go into place, whatever ended the job.
  Error error = commit();
  if (!error) {
    error = end.error;
  }
  if (renamed) {
    if (Error e = makeRenamesDurable(job); e && !error) {
      error = e;
    }
  }
  if (error) {
    folders.removeMadeAfter(std::min(end.at, group.failedAt()));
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
