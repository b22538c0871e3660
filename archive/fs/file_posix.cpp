#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>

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

}  // namespace

Result<readOnlyFile> readOnlyFile::open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  return readOnlyFile(fd, path);
}

void readOnlyFile::close() noexcept {
  if (handle_ != kClosed) {
    ::close(static_cast<int>(handle_));  // a failed close of a read-only file loses nothing
    handle_ = kClosed;
  }
}

Result<std::int64_t> readOnlyFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return systemError("stat", path_, errno);
  }
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::size_t> readOnlyFile::readAt(std::int64_t offset, std::span<char> buffer) const {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + total,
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

Error writeOnlyFile::write(std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("write", path_, errno);
    }
    data = data.subspan(static_cast<std::size_t>(n));
    written_ += n;
    if (written_ - writebackFrom_ >= kWritebackChunk) {
      startWriteback(static_cast<int>(handle_), writebackFrom_, written_ - writebackFrom_);
      writebackFrom_ = written_;
    }
  }
  return {};
}

Error writeOnlyFile::flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) {
    return systemError("sync", path_, errno);
  }
  return {};
}

Error writeOnlyFile::close() {
  if (handle_ == kClosed) {
    return systemError("close", path_, EBADF);
  }
  const int fd = static_cast<int>(std::exchange(handle_, kClosed));
  // The descriptor is gone even when close reports EINTR; never close twice.
  if (::close(fd) != 0 && errno != EINTR) {
    return systemError("close", path_, errno);
  }
  return {};
}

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

Error notAFolder(const std::string& path) {
  return systemError("mkdir", path, ENOTDIR);
}

Error makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    return systemError("mkdir", path, errno);
  }
  return {};
}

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
  return folder(fd, path);
}

void folder::close() noexcept {
  if (handle_ != kClosed) {
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
  }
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

// The whole relative path in one call where the kernel can refuse every link
// and every step outside on its own; -1 otherwise, and the caller walks.
int openBeneath(int at, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
#else
  (void)at, (void)relative;
  return -1;
#endif
}

bool isLinkAt(int at, const char* name) {
  struct stat st {};
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<folder> folder::makeFolders(std::span<const std::string_view> names, bool& metLink) const {
  metLink = false;
  const int top = static_cast<int>(handle_);
  std::string relative;
  for (const std::string_view name : names) {
    relative += relative.empty() ? "" : "/";
    relative += name;
  }
  const std::string path = relative.empty() ? path_ : path_ + "/" + relative;
  if (relative.empty()) {
    const int fd = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      return systemError("open", path, errno);
    }
    return folder(fd, path);
  }
  if (const int fd = openBeneath(top, relative); fd >= 0) {
    return folder(fd, path);
  }
  // Missing folders, or no openat2: one element at a time, creating each.
  int at = top;
  std::string reached = path_;
  const auto release = [&at, top] {
    if (at != top) {
      ::close(at);
    }
  };
  for (const std::string_view view : names) {
    const std::string name(view);
    reached += "/" + name;
    int fd = openFolderAt(at, name.c_str());
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int code = errno;
        release();
        return systemError("mkdir", reached, code);
      }
      fd = openFolderAt(at, name.c_str());
    }
    if (fd < 0) {
      const int code = errno;
      metLink = code == ELOOP || isLinkAt(at, name.c_str());
      release();
      return systemError("mkdir", reached, metLink ? ELOOP : code);
    }
    release();
    at = fd;
  }
  return folder(at, path);
}

Result<temporaryFile> temporaryFile::create(const folder& where, std::string name, bool& taken) {
  const std::string path = where.path_ + "/" + name;
  const std::lock_guard lock(temporariesLock());
  int fd;
  do {
    fd = ::openat(static_cast<int>(where.handle_), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  taken = fd < 0 && errno == EEXIST;
  if (fd < 0) {
    return systemError("open", path, errno);
  }
  temporaryFile created(writeOnlyFile(fd, path), where, name);
  created.record_ = addTemporary({where.handle_, fd, std::move(name)});
  return created;
}

namespace {

void setTimesOf(int fd, std::int64_t seconds) {
  if (seconds > 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    (void)::futimens(fd, times);  // a file without its time still counts
  }
}

}  // namespace

Error temporaryFile::commit(std::string_view finalName, std::int64_t seconds) {
  if (Error e = file_.flush()) {
    return e;
  }
  setTimesOf(static_cast<int>(file_.handle_), seconds);
  if (Error e = file_.close()) {
    return e;
  }
  return rename(finalName);
}

Error temporaryFile::complete(std::int64_t seconds) {
  setTimesOf(static_cast<int>(file_.handle_), seconds);
#ifndef __linux__
  // No call flushes a whole file system here: each file is flushed itself.
  if (Error e = file_.flush()) {
    return e;
  }
#endif
  return file_.close();
}

Error flushCompleted(const folder& root, std::span<temporaryFile* const> files) {
#ifdef __linux__
  (void)files;
  if (::syncfs(static_cast<int>(root.handle_)) != 0) {
    return systemError("sync", root.path(), errno);
  }
#else
  (void)root, (void)files;  // complete() flushed each one
#endif
  return {};
}

Error temporaryFile::rename(std::string_view finalName) {
  const std::string target(finalName);
  const std::lock_guard lock(temporariesLock());
  const int at = static_cast<int>(folderHandle_);
  if (::renameat(at, name_.c_str(), at, target.c_str()) != 0) {
    return fail("rename %s %s: %s",
                {file_.path_, folderPath_ + "/" + target, std::strerror(errno)});
  }
  dropTemporary(std::exchange(record_, nullptr));
  return {};
}

void temporaryFile::discard() noexcept {
  if (record_ == nullptr) {
    return;
  }
  if (file_.handle_ != writeOnlyFile::kClosed) {
    (void)file_.close();
  }
  const std::lock_guard lock(temporariesLock());
  (void)::unlinkat(static_cast<int>(folderHandle_), name_.c_str(), 0);
  dropTemporary(std::exchange(record_, nullptr));
}

void removeAbandoned(const temporaryRecord& record) noexcept {
  (void)::unlinkat(static_cast<int>(record.folder), record.name.c_str(), 0);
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
