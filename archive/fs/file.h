#pragma once
// The core's only door to the operating system's files. The shared part
// (file.cpp) holds the folder walk, the temporary-file protocol and the
// folder table; each platform (file_posix.cpp, file_windows.cpp) supplies the
// primitives of file_platform.h. Paths are UTF-8 everywhere. Errors are the
// platform's own, in the form "<operation> <path>: <reason>".

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/error.h"

namespace kivpak::fs {

// A descriptor or a HANDLE, by platform, closed when the object dies.
class ownedHandle {
 public:
  static constexpr std::intptr_t kClosed = -1;  // also INVALID_HANDLE_VALUE

  ownedHandle() = default;
  explicit ownedHandle(std::intptr_t handle) noexcept : handle_(handle) {}
  ownedHandle(ownedHandle&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  ownedHandle& operator=(ownedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  ~ownedHandle() { reset(); }

  std::intptr_t get() const { return handle_; }
  bool isOpen() const { return handle_ != kClosed; }
  // Closes, ignoring the result.
  void reset() noexcept;
  // Closes, reporting a failure (for files whose last writes it may carry).
  Error close(const std::string& path);

 private:
  std::intptr_t handle_ = kClosed;
};

// A regular file opened for reading by position only: reads move no shared
// file position, so one open file serves every reader, also from several
// threads at once.
// Why a path cannot be read as a backup, whatever the platform.
inline constexpr std::string_view kNotARegularFile = "open %s: not a regular file";
inline constexpr std::string_view kIsAFolder = "%s: is a folder, not a backup";

class folder;

class readOnlyFile {
 public:
  // Opens the regular file at path without waiting on it: anything else there
  // (a FIFO, a device) fails "open PATH: not a regular file", a folder "PATH: is
  // a folder, not a backup".
  static Result<readOnlyFile> open(const std::string& path);
  // Opens name in where the same way, never through a link (a link there
  // fails "open PATH: not a regular file"); path serves messages.
  static Result<readOnlyFile> openIn(const folder& where, std::string_view name,
                                     const std::string& path);

  // The file's size in bytes now.
  Result<std::int64_t> size() const;
  // Reads into the whole buffer from offset, stopping early only at the end of
  // the file. Returns the number of bytes read.
  Result<std::size_t> readAt(std::int64_t offset, std::span<char> buffer) const;

  const std::string& path() const { return path_; }

 private:
  readOnlyFile(ownedHandle handle, std::string path) noexcept
      : handle_(std::move(handle)), path_(std::move(path)) {}

  ownedHandle handle_;
  std::string path_;  // for messages
};

// A folder open by handle. Everything below it is reached one name at a time
// from folder handles, never through a symbolic link (on Windows, through no
// name surrogate), so that a link planted inside while an extraction runs
// cannot lead anything outside.
// What a folder is opened for: reading needs no more than the right to list
// and pass through it, so that a folder the user may read but not write can
// be compared with a backup.
enum class folderUse { write, read };

class folder {
 public:
  // Opens the folder at path, which must not itself be a link.
  static Result<folder> open(const std::string& path);
  // Opens the folder at path, following links on the way and at its end: for
  // a destination the user names, which may be a link to a folder (web roots
  // often are). Below it, everything is reached through handles.
  // The folders walked from it are opened for the same use.
  static Result<folder> openFollowing(const std::string& path, folderUse use = folderUse::write);

  // The folder that names lead to from here, never through a link; each one
  // made (permission bits 0755 before the umask) where missing when create is
  // set. Every name is one element, never "." or "..". Fails when an element
  // is no folder (metLink is then set when it is a link); made receives the
  // number of trailing names that this call created.
  Result<folder> walk(std::span<const std::string> names, bool create, bool& metLink,
                      std::size_t& made) const;

  // The folder's path, for messages.
  const std::string& path() const { return path_; }
  std::intptr_t handle() const { return handle_.get(); }

 private:
  friend Result<folder> adoptFolder(ownedHandle handle, std::string path, folderUse use);
  folder(ownedHandle handle, std::string path, folderUse use) noexcept
      : handle_(std::move(handle)), path_(std::move(path)), use_(use) {}

  ownedHandle handle_;
  std::string path_;
  folderUse use_;
};

// The folders of one job below its root, opened or made once and then kept in
// a bounded table (least recently used go first), so that a job holds a fixed
// number of folder handles however many folders it fills. An evicted folder
// is opened again from the root, never through a link. Any thread.
class folderTable {
 public:
  // Enough for the folders a tree fills in turn, few enough that a job
  // stays far below even a small limit of open files (64).
  static constexpr std::size_t kOpenFolders = 32;

  explicit folderTable(const folder& root, std::size_t capacity = kOpenFolders)
      : root_(root), capacity_(capacity) {}

  // From here on, a folder this table makes takes the owner and group of the
  // folder it is made in, where the process may set owners (canSetOwners),
  // so that a site restored by root stays its own user's.
  void giveParentsOwners() { parentsOwners_ = true; }

  // The folder at names below the root, made where missing. member is the
  // archive position of the member that needs it: folders are remembered
  // with the earliest member that needed them, for removeMadeFrom.
  Result<std::shared_ptr<const folder>> make(std::span<const std::string> names, std::size_t member,
                                             bool& metLink);
  // The folder at names below the root, as it is; never made.
  Result<std::shared_ptr<const folder>> find(std::span<const std::string> names);
  // Every distinct folder handed out so far, by its names, in no set order.
  std::vector<std::vector<std::string>> touched() const;
  // Removes the folders this table made whose earliest member is first or
  // later, deepest first, when they are empty; errors are ignored.
  void removeMadeFrom(std::size_t first);

  const folder& root() const { return root_; }

 private:
  struct entry {
    std::string key;
    std::shared_ptr<const folder> open;
  };
  Result<std::shared_ptr<const folder>> get(std::span<const std::string> names, bool create,
                                            std::size_t member, bool& metLink);
  void remember(const std::string& key, std::shared_ptr<const folder> open);

  const folder& root_;
  const std::size_t capacity_;
  bool parentsOwners_ = false;
  mutable std::mutex mu_;
  std::list<entry> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<entry>::iterator> byKey_;
  std::unordered_map<std::string, std::size_t> made_;  // key: earliest member
  std::unordered_map<std::string, std::vector<std::string>> touched_;
};

// A new file under a temporary name in a folder: written, finished (closed),
// then renamed onto its final name in the same folder or removed. It holds an
// open handle while it is written, and until its rename unless closed. From
// its creation until its rename it
// is registered, so that a process that must end at once can still remove it
// (removeTemporaryFilesNow). Removed when the object dies not renamed. Not for
// use from two threads at once.
// What a new file takes on before any byte is written to it: the permission
// bits, owner and attributes of the file it will replace, or those a new file
// gets.
// The permission bits of a temporary file until it is renamed into place and
// given its own: its owner may write it, no one may read it. A file at its
// final name with exactly these was left there by a run killed at its rename.
inline constexpr std::uint32_t kWaitingMode = 0200;

struct fileTraits {
  // The permission bits (07777) the file takes just before its rename, the
  // umask aside. Until then it is 0200: its owner writes it, and no one but
  // root can read it, also when a killed run leaves it. Empty: 0644 less the
  // umask (newFileMode).
  std::optional<std::uint32_t> mode;
  // Owner and group to give the file, before its bits; -1 leaves each as it
  // is. The owner only where the process may set owners (canSetOwners), the
  // group also where the process is a member of it; a refusal is ignored.
  std::int64_t owner = -1;
  std::int64_t group = -1;
  // Windows: the file attributes to keep (hidden, system, archive...); the
  // read-only bit is never set. 0 elsewhere.
  std::uint32_t attributes = 0;
  // Windows: the self-relative security descriptor the file is created with
  // (securityToKeep), so that it is never open to more readers on its way;
  // empty: its folder's inherited permissions. Empty elsewhere.
  std::vector<std::byte> security;
};

class temporaryFile {
 public:
  // Creates name in where, which is the folder at folderNames below root,
  // failing when anything of that name is there (taken is then set), with
  // traits applied. root must outlive the file.
  static Result<temporaryFile> create(const folder& root, std::vector<std::string> folderNames,
                                      const folder& where, std::string name, bool& taken,
                                      const fileTraits& traits = {});

  temporaryFile(temporaryFile&& other) noexcept;
  temporaryFile& operator=(temporaryFile&& other) = delete;
  temporaryFile(const temporaryFile&) = delete;
  temporaryFile& operator=(const temporaryFile&) = delete;
  ~temporaryFile();

  // While open: writes the whole buffer.
  Error write(std::span<const char> data);
  // While open: sets the modification and access times when seconds is above
  // 0 (a failure is ignored: the file still counts).
  void setTimes(std::int64_t seconds);
  // While open: flushes the data to the storage device.
  Error flush();
  // Closes the file; it holds no handle from here on.
  Error close();
  // Renames it onto finalName in where (its own folder), then gives it its
  // permission bits through its handle, opened again if it was closed, and
  // closes it. With
  // replace, a file (or a link itself, never what it names) of that name is
  // replaced; without, the rename fails when anything has that name, and
  // taken says so.
  Error rename(const folder& where, std::string_view finalName, bool replace, bool& taken);
  Error rename(const folder& where, std::string_view finalName) {
    bool taken = false;
    return rename(where, finalName, true, taken);
  }
  // Removes it through where, its own folder as the caller holds it, for a
  // folder that may no longer be reachable from the root.
  void removeIn(const folder& where) noexcept;

  // Bytes written.
  std::int64_t size() const { return written_; }
  const std::vector<std::string>& folderNames() const;
  const std::string& path() const { return path_; }

 private:
  temporaryFile(ownedHandle file, std::string path, void* record) noexcept
      : file_(std::move(file)), path_(std::move(path)), record_(record) {}
  void discard() noexcept;

  ownedHandle file_;
  std::string path_;
  void* record_;  // this file's entry in the register; null once renamed or removed
  std::int64_t written_ = 0;
  std::int64_t writebackFrom_ = 0;  // start of the data not yet sent toward the device
};

// What an open folder handle is, by the system's account of the handle
// itself, whatever name opened it (on Windows "nul" in any folder opens the
// null device).
struct openedKind {
  bool onDisk = false;  // an object of a file system, not a device or a pipe
  bool folder = false;
};
Result<openedKind> kindOf(const folder& opened);

// Makes everything written below root durable in one call where the platform
// has one (syncfs on Linux). Elsewhere it fails: use flushes of each file and
// folder instead (hasFileSystemSync).
Error syncFileSystem(const folder& root);
bool hasFileSystemSync();

// Makes the names in a folder (creations, renames) durable. Where the system
// cannot flush a folder, that is no error.
Error flushFolder(const folder& where);

// Removes every registered temporary file at once, for a process that is
// about to end without its usual clean-up (a second Ctrl-C). It waits for a
// creation, rename or removal under way to finish, then takes the register
// for good: call it only right before the process ends. Any thread.
void removeTemporaryFilesNow() noexcept;

enum class fileKind { none, file, folder, link, other };

// What is at one name in a folder, the name's own entry: a link is a link,
// never what it names.
struct entryStatus {
  fileKind kind = fileKind::none;  // none: nothing of that name
  std::int64_t size = 0;           // bytes, for a file
  std::int64_t mtime = 0;          // whole seconds since 1970, rounded down
  std::uint32_t mode = 0;          // permission bits (07777); 0 on Windows
  std::int64_t owner = -1;         // user and group ids; -1 on Windows
  std::int64_t group = -1;
  std::uint32_t attributes = 0;  // Windows file attributes; 0 elsewhere
  // Windows: the read-only attribute, which makes a rename over the file
  // fail. Always false elsewhere, where the folder's rights decide.
  bool readOnly = false;
  // Which file it is (device and file number; volume and file index on
  // Windows), and the part of mtime below the second.
  std::uint64_t device = 0;
  std::uint64_t fileId = 0;
  std::int64_t mtimeNs = 0;
  // Windows: the name opened an entry whose long name is another (it is that
  // entry's short name): what is there is not at this name.
  bool shortNameOfAnother = false;
  // Seconds by which mtime may stand off a time it was given: 2 where the
  // file system keeps even seconds only (FAT), 0 elsewhere.
  std::int64_t timeSlack = 0;
};

// Whether a time the file was given reads back as its mtime, the file
// system's rounding aside.
bool sameTime(std::int64_t given, const entryStatus& file);

// Whether two looks found the same file, unchanged: the same kind, file,
// size and modification time.
bool sameVersion(const entryStatus& a, const entryStatus& b);

// Whether held is still the folder at names below root, reached afresh and
// never through a link: false when it was moved away or replaced.
Result<bool> stillAt(const folder& root, std::span<const std::string> names, const folder& held);

// Bytes free for this process on the file system that holds where.
Result<std::int64_t> freeSpace(const folder& where);

// 0644 less the process's umask, read once: the bits of a new file.
std::uint32_t newFileMode();

// The status of name in where, never following a link and never opening
// anything that could block (a FIFO). path serves messages.
Result<entryStatus> statusIn(const folder& where, std::string_view name, const std::string& path);

// Fills in found's owner where statusIn leaves it out for its cost (on
// Windows, a look at the file's security); nothing to do elsewhere.
Error lookUpOwner(const folder& where, std::string_view name, const std::string& path,
                  entryStatus& found);

// The security a file replacing the file name in where is created with
// (fileTraits::security): empty where permission bits say it all.
Result<std::vector<std::byte>> securityToKeep(const folder& where, std::string_view name,
                                              const std::string& path);

// Why the file system would refuse a rename over name in where, found as
// found; empty when nothing is known to stand in the way (only Windows
// refuses such renames on its own).
std::string_view cannotReplace(const folder& where, std::string_view name, const std::string& path,
                               const entryStatus& found);

// The status of an open folder itself.
Result<entryStatus> statusOf(const folder& opened);

// A name as the file system compares names where it ignores case: on
// Windows upcased by the system's own table, so that "K" (U+212A, which
// Unicode folds to "k") and "k" stay two names; as it is elsewhere.
std::string comparedName(std::string_view name);

// Whether names in where are told apart by case: always on POSIX; on
// Windows, in a folder marked case-sensitive.
bool namesKeepCase(const folder& where);

// Every name in where, never "." or "..", in no set order.
Result<std::vector<std::string>> namesIn(const folder& where);

// Removes the file (or link) name in where, never what a link names.
Error removeFileIn(const folder& where, std::string_view name, const std::string& path);

// Sets both times of the file name in where to seconds since 1970, never
// through a link.
Error setTimesIn(const folder& where, std::string_view name, std::int64_t seconds,
                 const std::string& path);

// How many finished temporary files a job may keep open until their renames,
// which then need no second open: a share of the open files the process may
// have, none under a small limit, and none on Windows, where a file open
// here is not renamed.
std::size_t filesToKeepOpen();

// Whether this process may give files to other owners (root on POSIX
// systems; never on Windows, where files keep the creator's owner).
bool canSetOwners();

// What is at path, without following a final symbolic link (on Windows, a
// name surrogate counts as a link, and a path the system resolves to a device
// is fileKind::other). fileKind::none when nothing is there.
Result<fileKind> linkStatus(const std::string& path);

// What is at path, following links. fileKind::none when nothing is there.
Result<fileKind> status(const std::string& path);

// Whether both paths name the very same file, without following a final
// link: one file under two spellings where the file system ignores case.
// False when either is missing.
Result<bool> sameFile(const std::string& a, const std::string& b);

// Creates a folder with every missing parent, permission bits 0755 before the
// umask. An existing folder (or link to one) is fine.
Error createFolders(const std::string& path);

// The first name in a folder's listing, never "." or ".."; empty when the
// folder holds nothing.
Result<std::string> firstName(const std::string& folder);

// The absolute, cleaned form of path against the current folder.
Result<std::string> absolutePath(const std::string& path);

}  // namespace kivpak::fs
