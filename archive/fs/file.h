#pragma once
// The core's only door to the operating system's files. One implementation
// per platform (file_posix.cpp, file_windows.cpp); paths are UTF-8 everywhere.
// Errors are the platform's own, in the form "<operation> <path>: <reason>".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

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

  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE
  std::intptr_t handle_;                        // a descriptor or a HANDLE, by platform
  std::string path_;                            // for messages
};

// A new file open for writing only. Closed (result ignored) when the object
// dies unless close() was called. Not for use from two threads at once.
class writeOnlyFile {
 public:
  // Creates the file, failing if anything of that name exists; permission
  // bits 0644 before the umask (never read-only).
  static Result<writeOnlyFile> createNew(const std::string& path);

  writeOnlyFile(writeOnlyFile&& other) noexcept;
  writeOnlyFile& operator=(writeOnlyFile&& other) noexcept;
  writeOnlyFile(const writeOnlyFile&) = delete;
  writeOnlyFile& operator=(const writeOnlyFile&) = delete;
  ~writeOnlyFile();

  // Writes the whole buffer.
  Error write(std::span<const char> data);
  // Flushes the file's data to the storage device.
  Error flush();
  // Closes the file; a second close reports that it is already closed.
  Error close();

 private:
  writeOnlyFile(std::intptr_t handle, std::string path) noexcept
      : handle_(handle), path_(std::move(path)) {}

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_;
  std::string path_;
  std::int64_t written_ = 0;        // bytes written so far
  std::int64_t writebackFrom_ = 0;  // start of the data not yet sent toward the device
};

enum class fileKind { none, file, folder, link, other };

// What is at path, without following a final symbolic link (on Windows any
// reparse point counts as a link). fileKind::none when nothing is there.
Result<fileKind> linkStatus(const std::string& path);

// What is at path, following links. fileKind::none when nothing is there.
Result<fileKind> status(const std::string& path);

// Renames from onto to, replacing a file that exists there.
Error renameReplacing(const std::string& from, const std::string& to);

// Deletes a file.
Error removeFile(const std::string& path);

// Creates a folder with every missing parent, permission bits 0755 before the
// umask. An existing folder (or link to one) is fine.
Error createFolders(const std::string& path);

// The first name in a folder's listing, never "." or ".."; empty when the
// folder holds nothing.
Result<std::string> firstName(const std::string& folder);

// Sets the last-access and last-modification times to seconds after
// 1970-01-01 00:00:00 UTC.
Error setTimes(const std::string& path, std::int64_t seconds);

// The absolute, cleaned form of path against the current folder.
Result<std::string> absolutePath(const std::string& path);

}  // namespace kivpak::fs
