// What both platforms share: a closed file is kClosed, moving a file hands
// its handle over, folders are made one level at a time from the top, and
// the register of temporary files.
#include "fs/file.h"

#include <list>
#include <mutex>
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

folder::folder(folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), path_(std::move(other.path_)) {}

folder& folder::operator=(folder&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

folder::~folder() {
  close();
}

namespace {

std::list<temporaryRecord>& temporaries() {
  static std::list<temporaryRecord> records;
  return records;
}

}  // namespace

std::mutex& temporariesLock() {
  static std::mutex lock;
  return lock;
}

void* addTemporary(temporaryRecord record) {
  temporaries().push_back(std::move(record));
  return &temporaries().back();
}

void dropTemporary(void* record) {
  temporaries().remove_if([record](const temporaryRecord& r) { return &r == record; });
}

void removeTemporaryFilesNow() noexcept {
  // Never unlocked: nothing may create or rename a temporary file afterwards.
  temporariesLock().lock();
  for (const temporaryRecord& r : temporaries()) {
    removeAbandoned(r);
  }
}

temporaryFile::temporaryFile(writeOnlyFile file, const folder& where, std::string name) noexcept
    : file_(std::move(file)),
      folderHandle_(where.handle_),
      folderPath_(where.path_),
      name_(std::move(name)),
      record_(nullptr) {}

temporaryFile::temporaryFile(temporaryFile&& other) noexcept
    : file_(std::move(other.file_)),
      folderHandle_(other.folderHandle_),
      folderPath_(std::move(other.folderPath_)),
      name_(std::move(other.name_)),
      record_(std::exchange(other.record_, nullptr)) {}

temporaryFile::~temporaryFile() {
  discard();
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
