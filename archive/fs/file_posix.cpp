#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/file.h"

namespace kivpak::fs {
namespace {

constexpr std::intptr_t kClosed = -1;

Error systemError(std::string_view operation, const std::string& path, int code) {
  return fail("%s %s: %s", {operation, path, std::strerror(code)});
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

}  // namespace kivpak::fs
