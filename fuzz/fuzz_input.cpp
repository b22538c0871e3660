/*
 * Gives the fuzz targets a temporary folder per process, plain file access, and checks on what an
 * extraction left behind. A target builds its sandbox under workFolder, writes the backup there
 * with writeFile, extracts, and passes the result to requireOnlyMembers; treeOf takes a snapshot
 * that can be compared between runs. Broken expectations and failed file opens end in std::abort,
 * which the fuzzer records as a crash.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace kivpak::fuzz {

namespace {

std::filesystem::path makeWorkFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivpak-fuzz-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

}  // namespace

std::filesystem::path workFolder() {
  static const std::filesystem::path folder = makeWorkFolder();
  // Registered after the path is made, so it runs before the path is gone.
  static const int removedAtExit = std::atexit([] {
    std::error_code ignored;
    // An exception leaving an exit handler would call std::terminate, hence the error code.
    std::filesystem::remove_all(workFolder(), ignored);
  });
  (void)removedAtExit;
  return folder;
}

void requireOnlyMembers(const std::filesystem::path& sandbox, const std::filesystem::path& backup,
                        const std::filesystem::path& out,
                        const std::vector<std::string>& memberNames) {
  std::set<std::filesystem::path> expected;
  std::set<std::filesystem::path> folders;
  for (std::string relative : memberNames) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    expected.insert(out / relative);
    for (std::filesystem::path up = relative; up.has_parent_path();) {
      up = up.parent_path();
      folders.insert(out / up);
    }
  }
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(sandbox)) {
    if (e.path() != backup && e.path() != out) {
      std::abort();  // written beside the destination
    }
  }
  if (std::filesystem::exists(out)) {
    for (const std::filesystem::directory_entry& e :
         std::filesystem::recursive_directory_iterator(out)) {
      if (e.is_directory() ? !folders.contains(e.path()) : !expected.contains(e.path())) {
        std::abort();  // a temporary file, or anything else no member names
      }
    }
  }
}

folderTree treeOf(const std::filesystem::path& out, const std::vector<archiveEntry>& members) {
  folderTree tree;
  if (!std::filesystem::exists(out)) {
    return tree;
  }
  // Without a recorded time, a file's time may differ between runs, so treeOf puts a fixed value
  // instead. One untimed member is enough, even if another of the same name has a time.
  std::set<std::filesystem::path> untimed;
  for (const archiveEntry& member : members) {
    if (member.mtime == 0) {
      std::string relative = member.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      untimed.insert(relative);
    }
  }
  for (const std::filesystem::directory_entry& e :
       std::filesystem::recursive_directory_iterator(out)) {
    // Relative paths let trees from different sandboxes compare equal.
    const std::filesystem::path relative = e.path().lexically_relative(out);
    if (e.is_directory()) {
      tree.folders.insert(relative);
    } else {
      tree.files[relative] = {readFile(e.path()), untimed.contains(relative)
                                                      ? std::filesystem::file_time_type{}
                                                      : e.last_write_time()};
    }
  }
  return tree;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failed open sets failbit without eofbit and aborts, so it cannot pass for an empty file.
  if (!in.good() && !in.eof()) {
    std::abort();
  }
  return bytes;
}

void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  // Inputs may reuse a path, so the tail of a longer earlier one must go.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::abort();
  }
}

}  // namespace kivpak::fuzz
