#pragma once
// The core's only door to the operating system's files. One implementation
// per platform (file_posix.cpp, file_windows.cpp); paths are UTF-8 everywhere.
// Errors are the platform's own, in the form "<operation> <path>: <reason>".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/error.h"

namespace kivpak::fs {

// A file opened for reading by position only: reads move no shared file
// position, so one open file can serve every reader in turn. Closed when the
// object dies. Not for use from two threads at once.
class readOnlyFile {
 public:
  // Opens an existing file for reading.
  static Result<readOnlyFile> open(const std::string& path);

  readOnlyFile(readOnlyFile&& other) noexcept;
  readOnlyFile& operator=(readOnlyFile&& other) noexcept;
  readOnlyFile(const readOnlyFile&) = delete;
  readOnlyFile& operator=(const readOnlyFile&) = delete;
  ~readOnlyFile();

  // The file's size in bytes now.
  Result<std::int64_t> size() const;
  // Reads into the whole buffer from offset, stopping early only at the end of
  // the file. Returns the number of bytes read.
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buffer) const;

 private:
  readOnlyFile(std::intptr_t handle, std::string path) noexcept
      : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  std::intptr_t handle_;  // a descriptor or a HANDLE, by platform
  std::string path_;      // for messages
};

}  // namespace kivpak::fs
