#include "mount/mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "archive/header.h"
#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/seek_index_file.h"
#include "cache_folder.h"
#include "connection.h"
#include "first_pass.h"
#include "index_cache.h"
#include "job/extraction_job.h"
#include "job/messages.h"
#include "job/salvage_job.h"
#include "messages.h"
#include "served.h"

namespace kivpak::mount {
namespace {

constexpr auto kHeader = static_cast<std::int64_t>(headerSize);

// The members to show, as extraction or a salvage would take them.
struct scanned {
  archiveInfo info;
  std::vector<damage> damages;
  // The members of info whose length is a guess: kept only if their data
  // decodes exactly, as a salvage keeps them.
  std::set<std::int64_t> unsure;
};

Result<scanned> scan(const backupFile& backup, const mountRequest& request) {
  if (!request.salvage) {
    Result<archiveInfo> info = analyzeArchive(backup);
    if (!info.ok()) {
      return info.error();
    }
    if (Error e = checkReadable(info.value())) {
      return e;
    }
    return scanned{std::move(info).value(), {}, {}};
  }
  Result<salvageScan> found = scanForSalvage(backup, request.compression);
  if (!found.ok()) {
    return found.error();
  }
  salvageScan& kept = found.value();
  return scanned{std::move(kept.info), std::move(kept.damages), std::move(kept.unsure)};
}

// The index from the cache where it holds one for key, else from a first
// pass, kept in the cache where there is one.
Error loadIndex(servedBackup& s, const mountRequest& request, const std::string& compression,
                const std::set<std::int64_t>& unsure, std::vector<bool>& lost,
                std::vector<damage>& damages, const std::stop_token& cancel) {
  const Result<std::string> found = cacheFolder();
  if (!found.ok() && request.onNotice) {
    request.onNotice(fill(msg::kNoIndexCache, {found.error().message()}));
  }
  const std::optional<std::string> folder =
      found.ok() ? std::optional<std::string>(found.value()) : std::nullopt;
  const std::string key =
      indexKey(s.indexed, s.info, request.salvage, request.salvage ? request.compression : "");
  const std::string name = indexName(key);
  const std::size_t members = s.info.entries.size();
  // A salvage's lost members were kept as empty stored members; which ones
  // they were is not in the index, so a salvage indexes afresh.
  if (folder && !request.salvage) {
    Result<seekIndexFile> cached = openOwnIndex(*folder, name, key, members);
    if (cached.ok()) {
      s.indexFile.emplace(std::move(cached).value());
      s.trust =
          std::make_unique<indexTrust>(members, s.index().points.size(), *folder + "/" + name);
      return {};
    }
  }
  Result<firstPass> pass = indexMembers(
      s.backup, s.info, compression, request.jobs, cancel, request.onProgress,
      request.salvage ? std::function<void(std::size_t, const Error&)>([&](std::size_t i,
                                                                           const Error& why) {
        lost[i] = true;
        const archiveEntry& e = s.info.entries[i];
        // The scan has told of a member of a guessed length.
        if (!unsure.contains(e.offset)) {
          damages.push_back({e.offset - kHeader, e.length + kHeader, why.message(), e.name, true});
        }
      })
                      : std::function<void(std::size_t, const Error&)>());
  if (!pass.ok()) {
    return pass.error();
  }
  // Made here: trusted.
  s.trust = std::make_unique<indexTrust>(members, pass.value().index.points.size(), "");
  if (folder && !request.salvage &&
      !writeSeekIndexFile(*folder + "/" + name, key, pass.value().index, pass.value().windows)) {
    pruneCache(*folder);
    Result<seekIndexFile> written = openOwnIndex(*folder, name, key, members);
    if (written.ok()) {
      s.indexFile.emplace(std::move(written).value());
      return {};
    }
  }
  s.indexInMemory.emplace(std::move(pass.value().index));
  s.windowsInMemory.emplace(std::move(pass.value().windows));
  return {};
}

}  // namespace

Error mountBackup(const mountRequest& request, std::stop_token cancel,
                  const std::function<void(const damage&)>& onDamage) {
  if (Error e = fuseAvailable()) {
    return e;
  }
  if (Error e = refuseMountPoint(request.mountPoint)) {
    return e;
  }
  // Held first, then opened as a backup: both are the file at the path, as
  // long as the path still leads to the one held.
  Result<heldFile> held = heldFile::open(request.backup);
  Result<backupFile> backup = backupFile::open(request.backup);
  if (!backup.ok()) {
    return backup.error();
  }
  if (!held.ok()) {
    return held.error();
  }
  const Result<fileIdentity> atPath = pathIdentity(request.backup);
  const Result<fileIdentity> heldNow = held.value().identity();
  if (!atPath.ok() || !heldNow.ok() || atPath.value().device != heldNow.value().device ||
      atPath.value().inode != heldNow.value().inode) {
    return fail(msg::kReplacedWhileOpened, {request.backup});
  }
  Result<scanned> found = scan(backup.value(), request);
  if (!found.ok()) {
    return found.error();
  }
  struct stat point {};
  if (::stat(request.mountPoint.c_str(), &point) != 0 || !S_ISDIR(point.st_mode)) {
    return fail(msg::kNotAFolder, {request.mountPoint});
  }
  // The server leaves the working folder; the view's path must not depend on it.
  std::error_code ec;
  const std::string mountPoint = std::filesystem::absolute(request.mountPoint, ec).string();
  const Result<fileIdentity> identity = held.value().identity();
  if (!identity.ok()) {
    return identity.error();
  }
  const std::string compression = normalizedCompression(found.value().info.compression).value();
  servedBackup s{std::move(backup).value(),
                 std::move(held).value(),
                 identity.value(),
                 std::move(found.value().info),
                 {},
                 {},
                 {},
                 {},
                 compression,
                 {}};
  std::vector<bool> lost(s.info.entries.size(), false);
  std::vector<damage> damages = std::move(found.value().damages);
  if (Error e = loadIndex(s, request, compression, found.value().unsure, lost, damages, cancel)) {
    return e;
  }
  keepExactGuesses(
      s.info, found.value().unsure,
      [&](const archiveEntry& entry) {
        return lost[static_cast<std::size_t>(&entry - s.info.entries.data())];
      },
      damages);
  Result<viewTree> tree = viewTree::build(s.info.entries, lost);
  if (!tree.ok()) {
    return tree.error();
  }
  s.tree = std::move(tree).value();
  if (onDamage) {
    std::stable_sort(damages.begin(), damages.end(),
                     [](const damage& a, const damage& b) { return a.offset < b.offset; });
    for (const damage& d : damages) {
      onDamage(d);
    }
  }
  if (request.onReady) {
    request.onReady();
  }
  return serveView(s, mountPoint, request.foreground, request.jobs, std::move(cancel));
}

}  // namespace kivpak::mount
