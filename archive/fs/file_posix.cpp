#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/path.h"

#include "fs/file.h"
#include "fs/file_platform.h"

namespace kivpak::fs {
namespace {

Error systemError(std::string_view operation, const std::string& path, int code) {
  return fail("%s %s: %s", {operation, path, std::strerror(code)});
}

// Every this many bytes written, the file's new data starts on its way to the
// device, so that the flush at the end finds little left to wait for.
constexpr std::int64_t kWritebackChunk = 1 << 20;

// Asks the kernel to start writing a range back without waiting for it.
void startWriteback(int fd, std::int64_t offset, std::int64_t length) {
#ifdef __linux__
  (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;  // the final flush does all the work
#endif
}

// Why an open descriptor cannot be read as a backup; none when it is a
// regular file.
Error notRegular(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return systemError("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return fail(kIsAFolder, {path});
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(kNotARegularFile, {path});
  }
  return {};
}

}  // namespace

Result<readOnlyFile> readOnlyFile::open(const std::string& path) {
  int fd;
  do {
    // Non-blocking: a FIFO at the path must not hold the job until a writer
    // comes. A regular file reads the same either way.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  ownedHandle handle(fd);
  if (Error e = notRegular(fd, path)) {
    return e;
  }
  return readOnlyFile(std::move(handle), path);
}

Result<std::int64_t> readOnlyFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0) {
    return systemError("stat", path_, errno);
  }
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::size_t> readOnlyFile::readAt(std::int64_t offset, std::span<char> buffer) const {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_.get()), buffer.data() + total,
                              buffer.size() - total, static_cast<off_t>(offset) + total);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("read", path_, errno);
    }
    if (n == 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

namespace platform {

const char kSeparator = '/';

void closeHandle(std::intptr_t handle) noexcept {
  ::close(static_cast<int>(handle));
}

Error closeReporting(std::intptr_t handle, const std::string& path) {
  // The descriptor is gone even when close reports EINTR; never close twice.
  if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) {
    return systemError("close", path, errno);
  }
  return {};
}

Result<ownedHandle> duplicate(std::intptr_t handle, const std::string& path) {
  const int fd = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  return ownedHandle(fd);
}

Error writeAll(std::intptr_t file, std::span<const char> data, const std::string& path,
               std::int64_t& written, std::int64_t& writebackFrom) {
  const int fd = static_cast<int>(file);
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("write", path, errno);
    }
    data = data.subspan(static_cast<std::size_t>(n));
    written += n;
    if (written - writebackFrom >= kWritebackChunk) {
      startWriteback(fd, writebackFrom, written - writebackFrom);
      writebackFrom = written;
    }
  }
  return {};
}

Error flushFile(std::intptr_t file, const std::string& path) {
  if (::fsync(static_cast<int>(file)) != 0) {
    return systemError("sync", path, errno);
  }
  return {};
}

void setFileTimes(std::intptr_t file, std::int64_t seconds) noexcept {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  (void)::futimens(static_cast<int>(file), times);
}

}  // namespace platform

namespace {

fileKind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    return fileKind::file;
  }
  if (S_ISDIR(st.st_mode)) {
    return fileKind::folder;
  }
  if (S_ISLNK(st.st_mode)) {
    return fileKind::link;
  }
  return fileKind::other;
}

Result<fileKind> statWith(int (*query)(const char*, struct stat*), const std::string& path) {
  struct stat st {};
  if (query(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return fileKind::none;
    }
    return systemError("stat", path, errno);
  }
  return kindOf(st);
}

}  // namespace

Result<fileKind> linkStatus(const std::string& path) {
  return statWith(::lstat, path);
}

Result<fileKind> status(const std::string& path) {
  return statWith(::stat, path);
}

Result<bool> sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  for (const auto& [path, st] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
    if (::lstat(path->c_str(), st) != 0) {
      if (errno == ENOENT) {
        return false;
      }
      return systemError("stat", *path, errno);
    }
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace platform {

Error notAFolder(const std::string& path) {
  return systemError("mkdir", path, ENOTDIR);
}

Error makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    return systemError("mkdir", path, errno);
  }
  return {};
}

}  // namespace platform

Result<std::string> firstName(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    return systemError("open", folder, errno);
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return systemError("readdir", folder, errno);
      }
      return std::string();
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      return std::string(name);
    }
  }
}

Result<folder> folder::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  return adoptFolder(ownedHandle(fd), path);
}

// Folders open for reading either way here.
Result<folder> folder::openFollowing(const std::string& path, folderUse) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  return adoptFolder(ownedHandle(fd), path);
}

Result<openedKind> kindOf(const folder& opened) {
  struct stat st {};
  if (::fstat(static_cast<int>(opened.handle()), &st) != 0) {
    return systemError("stat", opened.path(), errno);
  }
  // Whatever a path opens here lies in a file system.
  return openedKind{true, S_ISDIR(st.st_mode)};
}

namespace {

// One element below a folder handle, never through a link; -1 and errno on
// failure.
int openFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool isLinkAt(int at, const char* name) {
  struct stat st {};
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<readOnlyFile> readOnlyFile::openIn(const folder& where, std::string_view name,
                                          const std::string& path) {
  const int at = static_cast<int>(where.handle());
  const std::string own(name);
  int fd;
  do {
    fd = ::openat(at, own.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP || isLinkAt(at, own.c_str())) {
      return fail(kNotARegularFile, {path});
    }
    return systemError("open", path, code);
  }
  ownedHandle handle(fd);
  if (Error e = notRegular(fd, path)) {
    return e;
  }
  return readOnlyFile(std::move(handle), path);
}

namespace {

entryStatus statusFrom(const struct stat& st) {
  entryStatus found;
  found.kind = kindOf(st);
  found.size = static_cast<std::int64_t>(st.st_size);
  found.mtime = static_cast<std::int64_t>(st.st_mtime);
  found.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  found.owner = static_cast<std::int64_t>(st.st_uid);
  found.group = static_cast<std::int64_t>(st.st_gid);
  found.device = static_cast<std::uint64_t>(st.st_dev);
  found.fileId = static_cast<std::uint64_t>(st.st_ino);
  found.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return found;
}

}  // namespace

Result<entryStatus> statusIn(const folder& where, std::string_view name, const std::string& path) {
  struct stat st {};
  if (::fstatat(static_cast<int>(where.handle()), std::string(name).c_str(), &st,
                AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return entryStatus{};
    }
    return systemError("stat", path, errno);
  }
  return statusFrom(st);
}

std::string comparedName(std::string_view name) {
  return std::string(name);
}

bool namesKeepCase(const folder&) {
  return true;
}

// statusIn has the owner already, and the permission bits say who may read.
Error lookUpOwner(const folder&, std::string_view, const std::string&, entryStatus&) {
  return {};
}

Result<std::vector<std::byte>> securityToKeep(const folder&, std::string_view, const std::string&) {
  return std::vector<std::byte>();
}

// A rename here asks the folder's rights alone, which the rename itself
// reports.
std::string_view cannotReplace(const folder&, std::string_view, const std::string&,
                               const entryStatus&) {
  return {};
}

Result<entryStatus> statusOf(const folder& opened) {
  struct stat st {};
  if (::fstat(static_cast<int>(opened.handle()), &st) != 0) {
    return systemError("stat", opened.path(), errno);
  }
  return statusFrom(st);
}

Result<std::vector<std::string>> namesIn(const folder& where) {
  // An open of its own: a duplicate would share the handle's place in the
  // listing with every other reader of the folder.
  int fd;
  do {
    fd = ::openat(static_cast<int>(where.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", where.path(), errno);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    const int code = errno;
    ::close(fd);
    return systemError("open", where.path(), code);
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return systemError("readdir", where.path(), errno);
      }
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
}

Error removeFileIn(const folder& where, std::string_view name, const std::string& path) {
  if (::unlinkat(static_cast<int>(where.handle()), std::string(name).c_str(), 0) != 0) {
    return systemError("remove", path, errno);
  }
  return {};
}

Error setTimesIn(const folder& where, std::string_view name, std::int64_t seconds,
                 const std::string& path) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(static_cast<int>(where.handle()), std::string(name).c_str(), times,
                  AT_SYMLINK_NOFOLLOW) != 0) {
    return systemError("utime", path, errno);
  }
  return {};
}

std::size_t filesToKeepOpen() {
  // What the job holds besides (the backup, its folders, the worker threads'
  // files, the standard streams) stays well within the first part.
  constexpr rlim_t kReserved = 192;
  constexpr rlim_t kMost = 16384;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kReserved) {
    return 0;
  }
  const rlim_t spare = limit.rlim_cur == RLIM_INFINITY ? kMost : (limit.rlim_cur - kReserved) / 2;
  return static_cast<std::size_t>(std::min(spare, kMost));
}

bool canSetOwners() {
  return ::geteuid() == 0;
}

namespace platform {

ownedHandle openFolderBeneath(std::intptr_t at, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, static_cast<int>(at), relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? ownedHandle() : ownedHandle(fd);
#else
  (void)at, (void)relative;
  return {};
#endif
}

Result<ownedHandle> openFolderIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool create, bool& made, bool& metLink, folderUse) {
  const int parent = static_cast<int>(at);
  made = false;
  int fd = openFolderAt(parent, name.c_str());
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), 0755) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return systemError("mkdir", path, errno);
    }
    fd = openFolderAt(parent, name.c_str());
  }
  if (fd < 0) {
    const int code = errno;
    metLink = code == ELOOP || isLinkAt(parent, name.c_str());
    return systemError(create ? "mkdir" : "open", path, metLink ? ELOOP : code);
  }
  return ownedHandle(fd);
}

Result<ownedHandle> createFileIn(std::intptr_t at, const std::string& name, const std::string& path,
                                 bool& taken, const fileTraits& traits) {
  int fd;
  do {
    // Nobody's to read until its rename, when it gets its own bits: it may
    // hold a site's secrets, under a name no web server would run.
    fd = ::openat(static_cast<int>(at), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(kWaitingMode));
  } while (fd < 0 && errno == EINTR);
  taken = fd < 0 && errno == EEXIST;
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  ownedHandle file(fd);
  const auto undone = [&](std::string_view operation) {
    const int code = errno;
    file.reset();
    (void)::unlinkat(static_cast<int>(at), name.c_str(), 0);
    return systemError(operation, path, code);
  };
  // The owner now, the bits after (giving a file away clears its set-id
  // bits). Root gives both; anyone else may give a group they belong to.
  // Ids this system refuses (EPERM, or EINVAL for ids it cannot map) leave
  // the file the process's own.
  // Asked only for an owner to give: most files take the process's own.
  const std::int64_t owner = traits.owner >= 0 && canSetOwners() ? traits.owner : -1;
  if ((owner >= 0 || traits.group >= 0) &&
      ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(traits.group)) != 0 &&
      errno != EPERM && errno != EINVAL) {
    return undone("chown");
  }
  return file;
}

std::uint64_t fileIdOf(std::intptr_t file) noexcept {
  struct stat st {};
  return ::fstat(static_cast<int>(file), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

Result<ownedHandle> reopenOwn(std::intptr_t at, const std::string& name, std::uint64_t id,
                              const std::string& path) {
  // Its owner may open a 0200 file for writing, and only that: a mode is
  // never changed by name, which would follow a link planted there.
  int fd;
  do {
    fd = ::openat(static_cast<int>(at), name.c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  ownedHandle reopened(fd);
  if (fileIdOf(fd) != id) {
    return systemError("open", path, ESTALE);  // not the file this run made
  }
  return reopened;
}

Error giveMode(std::intptr_t file, std::uint32_t mode, const std::string& path) {
  if (::fchmod(static_cast<int>(file), static_cast<mode_t>(mode & 07777)) != 0) {
    return systemError("chmod", path, errno);
  }
  return {};
}

std::uint32_t readUmask() noexcept {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<std::uint32_t>(mask);
}

void giveOwnerOf(std::intptr_t parent, std::intptr_t made) noexcept {
  struct stat st {};
  // A folder the system will not give away keeps the maker as owner, as
  // any folder made without this did.
  if (::fstat(static_cast<int>(parent), &st) == 0 &&
      ::fchown(static_cast<int>(made), st.st_uid, st.st_gid) != 0) {
    return;
  }
}

namespace {

// Whether a call the kernel or a container's filter does not offer failed
// for that reason alone.
bool notOffered(int code) {
  return code == ENOSYS || code == EINVAL || code == EPERM || code == EOPNOTSUPP;
}

// Renames from onto to unless to is there; 0 or an errno (EEXIST: taken).
int renameNoReplace(int folderFd, const char* from, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (::syscall(SYS_renameat2, folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (!notOffered(errno)) {
    return errno;
  }
#endif
  // A second name never replaces anything; the first then goes.
  if (::linkat(folderFd, from, folderFd, to, 0) == 0) {
    (void)::unlinkat(folderFd, from, 0);
    return 0;
  }
  if (!notOffered(errno)) {
    return errno;
  }
  // No links on this file system (vfat, exFAT): a look, then a rename that
  // replaces. A file made at to between the two is lost; nothing narrower is
  // offered there.
  struct stat st {};
  if (::fstatat(folderFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    return errno;
  }
  return ::renameat(folderFd, from, folderFd, to) == 0 ? 0 : errno;
}

}  // namespace

Error renameIn(std::intptr_t at, const std::string& from, const std::string& to,
               const std::string& fromPath, const std::string& toPath, bool replace, bool& taken) {
  const int folderFd = static_cast<int>(at);
  taken = false;
  int code = 0;
  if (replace) {
    code = ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0 ? 0 : errno;
  } else {
    code = renameNoReplace(folderFd, from.c_str(), to.c_str());
    taken = code == EEXIST;
  }
  if (code != 0) {
    return fail("rename %s %s: %s", {fromPath, toPath, std::strerror(code)});
  }
  return {};
}

void removeFileIn(std::intptr_t at, const std::string& name) noexcept {
  (void)::unlinkat(static_cast<int>(at), name.c_str(), 0);
}

void removeFolderIn(std::intptr_t at, const std::string& name) noexcept {
  (void)::unlinkat(static_cast<int>(at), name.c_str(), AT_REMOVEDIR);
}

}  // namespace platform

bool hasFileSystemSync() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

Error syncFileSystem(const folder& root) {
#ifdef __linux__
  if (::syncfs(static_cast<int>(root.handle())) != 0) {
    return systemError("sync", root.path(), errno);
  }
  return {};
#else
  return systemError("sync", root.path(), ENOSYS);
#endif
}

Result<std::int64_t> freeSpace(const folder& where) {
  struct statvfs st {};
  if (::fstatvfs(static_cast<int>(where.handle()), &st) != 0) {
    return systemError("stat", where.path(), errno);
  }
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

Error flushFolder(const folder& where) {
  if (::fsync(static_cast<int>(where.handle())) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return systemError("sync", where.path(), errno);
  }
  return {};
}

Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolutePath(path, pathStyle::posix)) {
    return cleanPath(path, pathStyle::posix);
  }
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      return systemError("getwd", path, errno);
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return joinPath(cwd, path, pathStyle::posix);
}

}  // namespace kivpak::fs
