#pragma once
// A backup opened once for a whole job.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive/error.h"

namespace kivpak {

namespace fs {
class readOnlyFile;
}

// The scan and every read of member data, from every thread, go through this
// one open file, so a newer backup renamed over the path meanwhile changes
// nothing of the job. Copies share the file; any thread.
class backupFile {
 public:
  // Opens the regular file at path without waiting on it. Errors: the file
  // system's, "PATH: is a folder, not a backup", or "open PATH: not a
  // regular file" for a FIFO or a device.
  static Result<backupFile> open(const std::string& path);

  const std::string& path() const;
  // Reads into the whole buffer from offset, stopping early only at the end of
  // the file. Returns the number of bytes read.
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buffer) const;
  const fs::readOnlyFile& file() const { return *file_; }

 private:
  explicit backupFile(std::shared_ptr<const fs::readOnlyFile> file) : file_(std::move(file)) {}
  std::shared_ptr<const fs::readOnlyFile> file_;
};

}  // namespace kivpak
