/*
 * Turns a folder tree into a backup: treeFiles fixes the order of the members, and packTree reads,
 * compresses and adds them one at a time. The whole backup is held in memory.
 */
#include "pack_tree.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "compress.h"

namespace kivpak::fixture {
namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return {s.begin(), s.end()};
}

std::int64_t modifiedSeconds(const fs::path& p) {
  using namespace std::chrono;
  return duration_cast<seconds>(file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
      .count();
}

std::vector<fs::path> treeFiles(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file has to be ruled out separately.
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files.push_back(entry.path().lexically_relative(root));
    }
  }
  // The root package.json comes first, as backups have it.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    // Only the path at the root matches: "a/package.json" sorts among the others.
    const bool aRoot = a == "package.json";
    const bool bRoot = b == "package.json";
    return aRoot != bRoot ? aRoot : a < b;
  });
  return files;
}

backupBuilder packTree(const fs::path& root, const std::string& kind, const std::string& hint) {
  backupBuilder backup;
  if (!hint.empty()) {
    backup.file("", "package.json", R"({"compression": ")" + hint + R"("})");
  }
  for (const fs::path& relative : treeFiles(root)) {
    std::ifstream in(root / relative, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const fs::path parent = relative.parent_path();
    // These two are stored as they are whatever the kind, but only at the root; the same names in
    // a subfolder are compressed.
    const bool stored = relative == "package.json" || relative == "multisite.json";
    backup.file(parent.empty() ? "." : utf8(parent), utf8(relative.filename()),
                stored ? data.str() : compressAs(kind, data.str()),
                modifiedSeconds(root / relative));
  }
  return backup;
}

}  // namespace kivpak::fixture
