// Packs a folder into a Kivpak backup, for tests, benchmarks and the sample
// backup. Test-side only: the product never writes backups.
//
//   pack_tree FOLDER BACKUP
//
// Members are written in sorted path order, with the root package.json first
// as backups have it, and with each file's modification time.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "backup_builder.h"

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return {s.begin(), s.end()};
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::int64_t unixSeconds(const fs::path& p) {
  using namespace std::chrono;
  const auto written = fs::last_write_time(p);
  const auto system = file_clock::to_sys(written);
  return duration_cast<seconds>(system.time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pack_tree FOLDER BACKUP\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().lexically_relative(root));
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const bool aRoot = a == "package.json";
    const bool bRoot = b == "package.json";
    return aRoot != bRoot ? aRoot : a < b;
  });
  kivpak::fixture::backupBuilder backup;
  for (const fs::path& relative : files) {
    const fs::path parent = relative.parent_path();
    backup.file(parent.empty() ? "." : utf8(parent), utf8(relative.filename()),
                readAll(root / relative), unixSeconds(root / relative));
  }
  backup.endMarker();
  backup.writeTo(argv[2]);
  return 0;
}
