// What both platforms share: a closed file is kClosed, moving a file hands
// its handle over, and folders are made one level at a time from the top.
#include "fs/file.h"

#include <utility>

#include "archive/path.h"
#include "fs/file_platform.h"

namespace kivpak::fs {

readOnlyFile::readOnlyFile(readOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

readOnlyFile& readOnlyFile::operator=(readOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

readOnlyFile::~readOnlyFile() {
  close();
}

writeOnlyFile::writeOnlyFile(writeOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      path_(std::move(other.path_)),
      written_(other.written_),
      writebackFrom_(other.writebackFrom_) {}

writeOnlyFile& writeOnlyFile::operator=(writeOnlyFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
    written_ = other.written_;
    writebackFrom_ = other.writebackFrom_;
  }
  return *this;
}

writeOnlyFile::~writeOnlyFile() {
  (void)close();
}

Error createFolders(const std::string& path) {
  const Result<fileKind> existing = status(path);
  if (existing.ok() && existing.value() == fileKind::folder) {
    return {};
  }
  if (existing.ok() && existing.value() != fileKind::none) {
    return notAFolder(path);
  }
  const std::string parent = parentPath(path, nativeStyle);
  if (parent != path && parent != cleanPath(path, nativeStyle)) {
    if (Error e = createFolders(parent)) {
      return e;
    }
  }
  if (Error e = makeFolder(path)) {
    // Someone else may have made it meanwhile; a folder there is all we want.
    const Result<fileKind> now = status(path);
    if (now.ok() && now.value() == fileKind::folder) {
      return {};
    }
    return e;
  }
  return {};
}

}  // namespace kivpak::fs
