#pragma once
// The index cache (its folder: cache_folder.h): one index file per backup
// and view options, kept under kCacheLimit bytes, the least recently used
// going first. No usable folder means no cache.

#include <cstdint>
#include <string>

#include "archive/scanner.h"
#include "archive/seek_index_file.h"
#include "identity.h"

namespace kivpak::mount {

inline constexpr std::uint64_t kCacheLimit = std::uint64_t{2} * 1024 * 1024 * 1024;

// What an index belongs to: the backup's identity and a hash of its
// headers, the options that change the view, and the index format.
std::string indexKey(const fileIdentity& backup, const archiveInfo& info, bool salvage,
                     const std::string& compression);

// The index file's name for key, in the cache folder.
std::string indexName(const std::string& key);

// The index file name in folder (the cache folder), only where this user
// alone could have written it: a regular file, reached through no link,
// owned by the user and of mode 0600, in a folder of the user's of mode
// 0700. Anything else fails, for the caller to index afresh and replace it.
// Its time is set to now: the cache's record of its use.
Result<seekIndexFile> openOwnIndex(const std::string& folder, const std::string& name,
                                   std::string_view key, std::size_t members);

// Removes the least recently used index files until the rest fit in limit,
// and temporary files that a mount left unfinished an hour or more ago.
void pruneCache(const std::string& folder, std::uint64_t limit = kCacheLimit);

}  // namespace kivpak::mount
