/*
 * Writes and reads whole files in binary mode, and sets and reads modification times in seconds
 * since 1970.
 */
#include "site_files.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace kivpak::fixture {

namespace fsys = std::filesystem;

void writeFile(const fsys::path& path, const std::string& data, std::int64_t mtime) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
  // The temporary stream above is closed by the end of its statement; a write after this call
  // would replace the time set here.
  fsys::last_write_time(path, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds(mtime)}));
}

std::string readFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::int64_t timeOf(const fsys::path& path) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(fsys::last_write_time(path)).time_since_epoch())
      .count();
}

}  // namespace kivpak::fixture
