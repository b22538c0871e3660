/*
 * Makes a uniquely named folder under the system's temporary directory and removes it on
 * destruction. Names join a clock reading with a counter shared by the process.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <string>

namespace kivpak::fixture {

tempDir::tempDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0;; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("kivpak-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // create_directory returns false for a folder that already exists, so another name is tried.
    if (std::filesystem::create_directory(path_) || attempt > 100) {
      break;
    }
  }
}

tempDir::~tempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string tempDir::file(const std::string& name) const {
  const std::u8string u8 = (path_ / std::u8string(name.begin(), name.end())).u8string();
  return {u8.begin(), u8.end()};
}

}  // namespace kivpak::fixture
