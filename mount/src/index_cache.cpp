/*
 * Derives the keys and file names of cached seek indexes, and holds a cache folder to a size
 * limit. A key joins the backup's identity with a hash over its member headers, and a hash of that
 * key gives a file name of fixed length. Pruning recognises files by the same suffix, drops old
 * temporary ones, then removes the least recently written until the rest fit.
 */
#include "index_cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace kivpak::mount {
namespace {

constexpr std::string_view kSuffix = ".kivpak-index";

// Passing an earlier result as hash continues it, so many strings are hashed as one sequence.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325) {
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  return hash;
}

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 15];
  }
  return out;
}

}  // namespace

std::string indexKey(const fileIdentity& backup, const archiveInfo& info, bool salvage,
                     const std::string& compression) {
  std::uint64_t headers = fnv1a(info.compression);
  for (const archiveEntry& e : info.entries) {
    // The separators keep neighbouring fields apart: offset 1 with length 23 hashes other text
    // than offset 12 with length 3.
    headers = fnv1a(e.name + '\0' + std::to_string(e.offset) + ' ' + std::to_string(e.length) +
                        ' ' + std::to_string(e.mtime) + ' ' + e.checksum + '\0',
                    headers);
  }
  return "kivpak seek index " + std::to_string(kSeekIndexVersion) + " device " +
         std::to_string(backup.device) + " inode " + std::to_string(backup.inode) + " size " +
         std::to_string(backup.size) + " mtime " + std::to_string(backup.mtimeNs) + " ctime " +
         std::to_string(backup.ctimeNs) + " headers " + hex(headers) + " members " +
         std::to_string(info.entries.size()) +
         (salvage ? " salvage " + compression : std::string(" sound"));
}

std::string indexName(const std::string& key) {
  // Two keys can in principle share a 64-bit hash, so a matching name alone does not prove a
  // matching key.
  return hex(fnv1a(key)) + std::string(kSuffix);
}

void pruneCache(const std::string& folder, std::uint64_t limit) {
  namespace stdfs = std::filesystem;
  struct cached {
    stdfs::path path;
    stdfs::file_time_type used;
    std::uint64_t size;
  };
  std::vector<cached> files;
  std::uint64_t total = 0;
  std::error_code ec;
  // A folder that cannot be opened ends the walk at once, with nothing to prune.
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code one;
    const std::string name = it->path().filename().string();
    const bool temporary = name.find(std::string(kSuffix) + ".tmp-") != std::string::npos;
    if ((!name.ends_with(kSuffix) && !temporary) || !it->is_regular_file(one)) {
      continue;
    }
    const std::uint64_t size = it->file_size(one);
    const stdfs::file_time_type used = it->last_write_time(one);
    // A temporary file an hour old was left by a mount that never finished
    // writing it.
    if (temporary && !one && used < stdfs::file_time_type::clock::now() - std::chrono::hours(1)) {
      stdfs::remove(it->path(), one);
      continue;
    }
    if (!one) {
      files.push_back({it->path(), used, size});
      total += size;
    }
  }
  std::sort(files.begin(), files.end(),
            [](const cached& a, const cached& b) { return a.used < b.used; });
  for (const cached& file : files) {
    if (total <= limit) {
      break;
    }
    std::error_code removing;
    // Only a file really removed lowers the total. With a limit of 100 and sizes 60, 50 and 30,
    // oldest first, removing the 60 leaves 80 and the loop stops.
    if (stdfs::remove(file.path, removing)) {
      total -= file.size;
    }
  }
}

}  // namespace kivpak::mount
