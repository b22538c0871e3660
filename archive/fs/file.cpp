// What both platforms share: a closed file is kClosed, and moving a file
// hands its handle over.
#include "fs/file.h"

#include <utility>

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

}  // namespace kivpak::fs
