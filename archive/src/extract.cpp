#include "archive/extract.h"

#include <algorithm>

#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "fs/file.h"
#include "member_writer.h"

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

extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock) {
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

  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  for (const archiveEntry& entry : info->entries) {
    const std::int64_t written = reporter.written();
    if (ctx.stop_requested()) {
      return {written, errCancelled()};
    }
    const std::string finalPath = finalPathOf(destination, entry.name);
    if (!staysInside(destination, finalPath)) {
      return {written, fail(msg::kUnsafeFilePath, {entry.name})};
    }
    if (Error e = fs::createFolders(parentPath(finalPath, nativeStyle))) {
      return {written, e};
    }
    const std::string temporaryPath = finalPath + std::string(kTemporarySuffix);
    Result<fs::writeOnlyFile> temporary = fs::writeOnlyFile::createNew(temporaryPath);
    if (!temporary.ok()) {
      return {written, fail(msg::kCannotCreate, {entry.name, temporary.error().message()})};
    }
    bool removeOnExit = true;
    const Error failed =
        writeMember({temporary.value(), removeOnExit, temporaryPath, backup.value(), ctx, processed,
                     reporter, entry, compression.value(), processed, finalPath});
    if (failed) {
      if (ctx.stop_requested()) {
        return {written, errCancelled()};
      }
      return {written, fail(msg::kErrorExtracting, {entry.name, failed.message()})};
    }
    if (entry.mtime > 0) {
      (void)fs::setTimes(finalPath, entry.mtime);  // a file without its time still counts
    }
    reporter.countWritten();
    reporter.report(entry.name, true);
  }
  return {reporter.written(), {}};
}

}  // namespace kivpak
