#pragma once
// Everything a view serves from: the backup held open, its scan, its tree and
// its seek index, and the identity it had when indexed.

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "archive/backup_file.h"
#include "archive/scanner.h"
#include "archive/seek_index.h"
#include "archive/seek_index_file.h"
#include "identity.h"
#include "read_ahead.h"
#include "view.h"

namespace kivpak::mount {

// What a view knows of its index's truth. An index read back from the cache
// is checked as members are read (checkIndexed, seekChecks), and removed
// from the cache once found false, so that the next mount indexes afresh.
// Any thread.
struct indexTrust {
  indexTrust(std::size_t memberCount, std::size_t pointCount, std::string readFrom)
      : points(pointCount, readFrom.empty()),
        cachedAt(std::move(readFrom)),
        members(std::make_unique<std::atomic<std::uint8_t>[]>(memberCount)) {}

  seekChecks points;
  std::string cachedAt;  // the index file read, or empty: made by this process
  // By member: not looked at yet (0), agrees (1), false (2).
  std::unique_ptr<std::atomic<std::uint8_t>[]> members;
  std::atomic<bool> dropped{false};
};

struct servedBackup {
  backupFile backup;
  heldFile held;  // the same file, for its identity
  fileIdentity indexed;
  archiveInfo info;
  viewTree tree;
  std::optional<seekIndexFile> indexFile;  // the index, from the cache
  std::optional<seekIndex> indexInMemory;  // or, without a cache, kept here
  std::optional<memoryWindows> windowsInMemory;
  std::string compression;  // as memberCodingOf takes it
  std::unique_ptr<indexTrust> trust;

  const seekIndex& index() const { return indexFile ? indexFile->index() : *indexInMemory; }
  const windowStore& windows() const {
    return indexFile ? static_cast<const windowStore&>(*indexFile) : *windowsInMemory;
  }
  // Whether the backup still has the size and times it was indexed with: a
  // backup changed in place must not be served.
  bool unchanged() const {
    const Result<fileIdentity> now = held.identity();
    return now.ok() && now.value() == indexed;
  }
};

// Whether member's part of the index may be read: always for an index made
// by this process, else once checkIndexed found it agrees with the backup.
Error checkMember(const servedBackup& served, std::size_t member);

// Removes the index file read from the cache once it has been found false.
void dropFalseIndex(const servedBackup& served);

// The view's files in the order a walk of it meets them.
std::vector<walkFile> walkOf(const servedBackup& served);

// A member's decoded bytes, all of them, as a read from its start gives them.
Result<decodedMember> decodeWhole(const servedBackup& served, std::size_t member);

// Fails with a message that says what is missing when FUSE is not there.
Error fuseAvailable();

// Serves the view at mountPoint (an absolute path) until it is unmounted: in the background
// (the starting process ends, exit status 0, once the view is mounted, and
// the serving process never returns from here; SIGINT, SIGTERM and SIGHUP
// unmount it), or in the foreground, where cancel unmounts it.
// Members are decoded ahead of a reader on up to jobs threads.
Error serveView(const servedBackup& served, const std::string& mountPoint, bool foreground,
                unsigned jobs, std::stop_token cancel);

// Runs the system's unmount helper on mountPoint (lazily: detached now,
// gone once no longer in use): whether it succeeded.
Result<bool> runUnmountHelper(const std::string& mountPoint, bool lazy);

// Ends the view at mountPoint whatever uses it: its connection (number
// connection, where known) aborted, every request on it failing at once,
// and the view detached. Where the connection cannot be aborted the view is
// only detached, and its server ends once nothing uses it: the error says
// why.
Error endViewNow(std::optional<unsigned> connection, const std::string& mountPoint);

}  // namespace kivpak::mount
