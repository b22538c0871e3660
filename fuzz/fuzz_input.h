#pragma once
// What the fuzz targets share: the input cut into parts, and files made
// from it in a folder of the target's own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/scanner.h"

namespace kivpak::fuzz {

// The input cut at NUL bytes into at most count parts; the last part keeps
// any further NUL bytes.
inline std::vector<std::string_view> parts(const std::uint8_t* data, std::size_t size,
                                           std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      break;
    }
    out.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  out.push_back(rest);
  out.resize(count);
  return out;
}

// A folder for this process's files, made once and removed with everything
// in it when the process exits normally.
std::filesystem::path workFolder();

// Aborts unless the sandbox holds only the backup (when it lies there) and
// the destination out, and out holds no file but the final files of the
// members named (names as stored, backslashes between folders), never a
// temporary file, and no folder but their folders.
void requireOnlyMembers(const std::filesystem::path& sandbox, const std::filesystem::path& backup,
                        const std::filesystem::path& out,
                        const std::vector<std::string>& memberNames);

// What a destination holds, relative to it: each file's bytes and time, and
// the folders.
struct folderTree {
  std::map<std::filesystem::path, std::pair<std::string, std::filesystem::file_time_type>> files;
  std::set<std::filesystem::path> folders;
  bool operator==(const folderTree&) const = default;
};

// Nothing when out does not exist. A file's time is left out (zero) when a
// member of its name records none, as such a file keeps the time it was
// written at.
folderTree treeOf(const std::filesystem::path& out, const std::vector<archiveEntry>& members);

// A file's bytes.
std::string readFile(const std::filesystem::path& path);

// Writes bytes to path, replacing what was there.
void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);

}  // namespace kivpak::fuzz
