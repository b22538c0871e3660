#include "fuzz_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

namespace kivpak::fuzz {

std::filesystem::path workFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivpak-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void requireOnlyMembers(const std::filesystem::path& sandbox, const std::filesystem::path& backup,
                        const std::filesystem::path& out,
                        const std::vector<std::string>& memberNames) {
  std::set<std::filesystem::path> expected;
  for (std::string relative : memberNames) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    expected.insert(out / relative);
  }
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(sandbox)) {
    if (e.path() != backup && e.path() != out) {
      std::abort();  // written beside the destination
    }
  }
  if (std::filesystem::exists(out)) {
    for (const std::filesystem::directory_entry& e :
         std::filesystem::recursive_directory_iterator(out)) {
      if (!e.is_directory() && !expected.contains(e.path())) {
        std::abort();  // a temporary file, or anything else no member names
      }
    }
  }
}

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::abort();
  }
}

}  // namespace kivpak::fuzz
