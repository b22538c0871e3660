/*
 * Opens a file for reads at given offsets; the opened handle moves into a shared_ptr to const, and
 * a failed open returns its error before any backupFile exists.
 */
#include "archive/backup_file.h"

#include "fs/file.h"

namespace kivpak {

Result<backupFile> backupFile::open(const std::string& path) {
  Result<fs::readOnlyFile> opened = fs::readOnlyFile::open(path);
  if (!opened.ok()) {
    return opened.error();
  }
  return backupFile(std::make_shared<const fs::readOnlyFile>(std::move(opened).value()));
}

const std::string& backupFile::path() const {
  return file_->path();
}

Result<std::size_t> backupFile::readAt(std::int64_t offset, std::span<char> buffer) const {
  return file_->readAt(offset, buffer);
}

}  // namespace kivpak
