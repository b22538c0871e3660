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

class temporaryFile;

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

// A file open for writing only. Closed (result ignored) when the object dies
// unless close() was called. Not for use from two threads at once.
class writeOnlyFile {
 public:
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
  friend class temporaryFile;
  writeOnlyFile(std::intptr_t handle, std::string path) noexcept
      : handle_(handle), path_(std::move(path)) {}

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_;
  std::string path_;
  std::int64_t written_ = 0;        // bytes written so far
  std::int64_t writebackFrom_ = 0;  // start of the data not yet sent toward the device
};

// A folder open by handle. Everything below it is reached one name at a time
// from folder handles, never through a symbolic link (on Windows, through no
// reparse point at all), so that a link planted inside while an extraction
// runs cannot lead anything outside. Closed when the object dies. Its calls
// may come from several threads at once.
class folder {
 public:
  // Opens the folder at path, which must not itself be a link.
  static Result<folder> open(const std::string& path);

  folder(folder&& other) noexcept;
  folder& operator=(folder&& other) noexcept;
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  ~folder();

  // The folder that names lead to from here, each one created (permission
  // bits 0755 before the umask) where missing. Every name is one element,
  // never "." or "..". Fails when an element is not a folder; metLink is set
  // when it is a link.
  Result<folder> makeFolders(std::span<const std::string_view> names, bool& metLink) const;

  // The folder's path, for messages.
  const std::string& path() const { return path_; }

 private:
  friend class temporaryFile;
  friend Error flushCompleted(const folder& root, std::span<temporaryFile* const> files);
  folder(std::intptr_t handle, std::string path) noexcept
      : handle_(handle), path_(std::move(path)) {}
  void close() noexcept;

  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_;
  std::string path_;
};

// A new file under a temporary name in a folder: written, then committed
// (renamed onto its final name in the same folder) or discarded. From its
// creation until then it is registered, so that a process that must end at
// once can still remove it (removeTemporaryFilesNow). Discarded when the
// object dies uncommitted. Not for use from two threads at once.
class temporaryFile {
 public:
  // Creates name in where, failing when anything of that name is there
  // (taken is then set); permission bits 0644 before the umask. where must
  // outlive the temporary file.
  static Result<temporaryFile> create(const folder& where, std::string name, bool& taken);

  temporaryFile(temporaryFile&& other) noexcept;
  temporaryFile& operator=(temporaryFile&& other) = delete;
  temporaryFile(const temporaryFile&) = delete;
  temporaryFile& operator=(const temporaryFile&) = delete;
  ~temporaryFile();

  // Writes the whole buffer.
  Error write(std::span<const char> data) { return file_.write(data); }
  // Flushes the data to the storage device, sets the modification and access
  // times when seconds is above 0 (a failure there is ignored: the file still
  // counts), closes the file and renames it onto finalName in its folder,
  // replacing a file (or a link itself, never what it names) of that name.
  Error commit(std::string_view finalName, std::int64_t seconds);
  // Closes and removes the file. Nothing after a commit.
  void discard() noexcept;

  // For a group of files made durable together. complete() sets the times
  // (seconds above 0; a failure is ignored) and ends the writing without
  // waiting for the device; flushCompleted() then makes a whole group's data
  // durable, and rename() moves each one onto its final name (replacing as
  // commit does).
  Error complete(std::int64_t seconds);
  Error rename(std::string_view finalName);

  // Bytes written so far.
  std::int64_t size() const { return file_.written_; }

 private:
  friend Error flushCompleted(const folder& root, std::span<temporaryFile* const> files);
  temporaryFile(writeOnlyFile file, const folder& where, std::string name) noexcept;

  writeOnlyFile file_;
  std::intptr_t folderHandle_;  // borrowed: the folder outlives its temporary files
  std::string folderPath_;
  std::string name_;
  void* record_;  // this file's entry in the register; null once committed or discarded
};

// Makes the data of completed temporary files (all below root) durable on the
// device: one call for root's whole file system where the platform has one
// (syncfs on Linux), a flush of each file elsewhere.
Error flushCompleted(const folder& root, std::span<temporaryFile* const> files);

// Removes every registered temporary file at once, for a process that is
// about to end without its usual clean-up (a second Ctrl-C). It waits for a
// creation, commit or removal under way to finish, then takes the register
// for good: call it only right before the process ends. Any thread.
void removeTemporaryFilesNow() noexcept;

enum class fileKind { none, file, folder, link, other };

// What is at path, without following a final symbolic link (on Windows any
// reparse point counts as a link). fileKind::none when nothing is there.
Result<fileKind> linkStatus(const std::string& path);

// What is at path, following links. fileKind::none when nothing is there.
Result<fileKind> status(const std::string& path);

// Creates a folder with every missing parent, permission bits 0755 before the
// umask. An existing folder (or link to one) is fine.
Error createFolders(const std::string& path);

// The first name in a folder's listing, never "." or ".."; empty when the
// folder holds nothing.
Result<std::string> firstName(const std::string& folder);

// The absolute, cleaned form of path against the current folder.
Result<std::string> absolutePath(const std::string& path);

}  // namespace kivpak::fs
