#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>

namespace kivpak::fixture {

class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder, as UTF-8 text for the core's interfaces.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kivpak::fixture
