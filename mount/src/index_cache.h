#pragma once
// The index cache (its folder: cache_folder.h): one index file per backup
// and view options, kept under kCacheLimit bytes, the least recently used
// going first. No usable folder means no cache.

#include <cstdint>
#include <string>

#include "archive/scanner.h"
#include "identity.h"

namespace kivpak::mount {

inline constexpr std::uint64_t kCacheLimit = std::uint64_t{2} * 1024 * 1024 * 1024;

// What an index belongs to: the backup's identity and a hash of its
// headers, the options that change the view, and the index format.
std::string indexKey(const fileIdentity& backup, const archiveInfo& info, bool salvage,
                     const std::string& compression);

// The index file's path for key in folder.
std::string indexPath(const std::string& folder, const std::string& key);

// Removes the least recently used index files until the rest fit in limit,
// and temporary files that a mount left unfinished an hour or more ago.
void pruneCache(const std::string& folder, std::uint64_t limit = kCacheLimit);

}  // namespace kivpak::mount
