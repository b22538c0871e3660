#include "archive/extract.h"

#include <algorithm>
#include <span>
#include <vector>

#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "fs/file.h"
#include "member_writer.h"
#include "pending_group.h"
#include "temporary_name.h"

namespace kivpak {
namespace {

// The member's final path: its name, whose backslashes separate folders,
// joined under the destination and cleaned.
std::string finalPathOf(const std::string& destination, std::string name) {
  if constexpr (nativeStyle == pathStyle::posix) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return joinPath(destination, name, nativeStyle);
}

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

// The elements of a member's name, whose backslashes separate folders.
std::vector<std::string_view> elementsOf(std::string_view name) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('\\', start);
    elements.push_back(name.substr(start, end - start));
    if (end == std::string_view::npos) {
      return elements;
    }
    start = end + 1;
  }
}

// The member's temporary file in its folder: the suffixed name, or short
// names tried in turn while they are taken.
Result<fs::temporaryFile> createTemporary(const fs::folder& where, std::string_view name) {
  for (unsigned attempt = 0;; ++attempt) {
    bool suffixed = false;
    bool taken = false;
    Result<fs::temporaryFile> created = fs::temporaryFile::create(
        where, temporaryName(name, attempt, nativeStyle, suffixed), taken);
    if (created.ok() || !taken || suffixed || attempt + 1 == kTemporaryNameAttempts) {
      return created;
    }
  }
}

}  // namespace

Error ensureEmptyDir(const std::string& path) {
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
  const fs::folder& root;
  const fs::readOnlyFile& backup;
  std::string_view compression;
  const std::stop_token& ctx;
  std::int64_t& processed;
  throttledReporter& reporter;
};

// One member written completely under its temporary name, not yet in place.
// Errors come as the job reports them.
Result<pendingMember> writeToTemporary(const extraction& job, const archiveEntry& entry) {
  const std::string finalPath = finalPathOf(job.destination, entry.name);
  if (!staysInside(job.destination, finalPath)) {
    return fail(msg::kUnsafeFilePath, {entry.name});
  }
  const std::vector<std::string_view> elements = elementsOf(entry.name);
  bool metLink = false;
  Result<fs::folder> parent =
      job.root.makeFolders(std::span(elements).first(elements.size() - 1), metLink);
  if (!parent.ok()) {
    // A link met on the way is the backup's business no more than a failing
    // member is; any other folder error is the file system's own.
    return metLink ? fail(msg::kErrorExtracting, {entry.name, parent.error().message()})
                   : parent.error();
  }
  Result<fs::temporaryFile> temporary = createTemporary(parent.value(), elements.back());
  if (!temporary.ok()) {
    return fail(msg::kCannotCreate, {entry.name, temporary.error().message()});
  }
  const Error failed = writeMember({temporary.value(), job.backup, job.ctx, job.processed,
                                    job.reporter, entry, job.compression, job.processed});
  if (failed) {
    return job.ctx.stop_requested() ? errCancelled()
                                    : fail(msg::kErrorExtracting, {entry.name, failed.message()});
  }
  return pendingMember{&entry, std::move(parent).value(), std::move(temporary).value(),
                       std::string(elements.back())};
}

}  // namespace

extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options) {
  if (info == nullptr) {
    return {0, fail(msg::kNoBackupLoaded)};
  }
  if (info->encrypted) {
    return {0, fail(msg::kEncryptedNotSupported)};
  }
  const Result<std::string> compression = normalizedCompression(info->compression);
  if (!compression.ok()) {
    return {0, compression.error()};
  }
  if (Error e = ensureEmptyDir(destination)) {
    return {0, e};
  }
  const Result<fs::readOnlyFile> backup = fs::readOnlyFile::open(backupPath);
  if (!backup.ok()) {
    return {0, backup.error()};
  }
  // Everything below the destination is reached from this handle.
  const Result<fs::folder> root = fs::folder::open(destination);
  if (!root.ok()) {
    return {0, root.error()};
  }

  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  const extraction job{destination, root.value(), backup.value(), compression.value(),
                       ctx,         processed,    reporter};
  pendingGroup group(root.value(), reporter, clock, options.flush);
  // The job ends with this error, once the complete members still pending
  // are in place.
  const auto finish = [&](Error error) -> extractResult {
    Error committed = group.commit();
    return {reporter.written(), committed ? committed : error};
  };
  for (const archiveEntry& entry : info->entries) {
    if (ctx.stop_requested()) {
      return finish(errCancelled());
    }
    bool suffixed = false;
    const std::string temporary =
        temporaryName(elementsOf(entry.name).back(), 0, nativeStyle, suffixed);
    if (group.meets(entry.name, temporary, suffixed)) {
      if (Error e = group.commit()) {
        return {reporter.written(), e};
      }
    }
    Result<pendingMember> member = writeToTemporary(job, entry);
    if (!member.ok()) {
      return finish(member.error());
    }
    pendingMember& m = member.value();
    if (!options.groupCommits) {
      if (Error e = m.file.commit(m.finalName, entry.mtime)) {
        return finish(fail(msg::kErrorExtracting, {entry.name, e.message()}));
      }
      reporter.countWritten();
      reporter.report(entry.name, true);
      continue;
    }
    if (Error e = m.file.complete(entry.mtime)) {
      return finish(fail(msg::kErrorExtracting, {entry.name, e.message()}));
    }
    group.add(std::move(m));
    if (group.due()) {
      if (Error e = group.commit()) {
        return {reporter.written(), e};
      }
    }
  }
  return finish({});
}

}  // namespace kivpak
