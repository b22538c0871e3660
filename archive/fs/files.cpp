// The public face of the few file-layer operations the front ends need; the
// rest of fs/ stays the core's own.
#include "archive/files.h"

#include "fs/file.h"
#ifdef _WIN32
#include "archive/windows_text.h"
#include "fs/windows_api.h"
#endif

namespace kivpak {
namespace {

fileKind publicKind(fs::fileKind kind) {
  switch (kind) {
    case fs::fileKind::none:
      return fileKind::none;
    case fs::fileKind::file:
      return fileKind::file;
    case fs::fileKind::folder:
      return fileKind::folder;
    case fs::fileKind::link:
      return fileKind::link;
    case fs::fileKind::other:
      break;
  }
  return fileKind::other;
}

}  // namespace

Result<std::string> absolutePath(const std::string& path) {
  return fs::absolutePath(path);
}

Result<fileKind> fileKindAt(const std::string& path) {
  const Result<fs::fileKind> kind = fs::status(path);
  if (!kind.ok()) {
    return kind.error();
  }
  return publicKind(kind.value());
}

Result<bool> sameFile(const std::string& a, const std::string& b) {
  return fs::sameFile(a, b);
}

void removeTemporaryFilesNow() noexcept {
  fs::removeTemporaryFilesNow();
}

#ifdef _WIN32
namespace win {

std::wstring wide(std::string_view utf8) {
  return fs::win::wide(utf8);
}

std::string narrow(std::wstring_view utf16) {
  return fs::win::narrow(utf16);
}

}  // namespace win
#endif

}  // namespace kivpak
