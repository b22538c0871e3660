/*
 * Reads a file's device, inode, size and times, by fstat on a held descriptor or stat on a path,
 * and converts both results with one function, so the two can be compared field by field.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "identity.h"

namespace kivpak::mount {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

fileIdentity identityOf(const struct stat& st) {
  return fileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

}  // namespace

Result<heldFile> heldFile::open(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_CLOEXEC keeps the
  // descriptor out of programs executed later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return fail("open %s: %s", {path, std::strerror(errno)});
  }
  return heldFile(fd);
}

heldFile::heldFile(heldFile&& other) noexcept : fd_(other.fd_) {
  // With -1 left behind, the moved-from object's destructor does not close the descriptor this one
  // now owns.
  other.fd_ = -1;
}

heldFile::~heldFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result<fileIdentity> heldFile::identity() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return fail("stat: %s", {std::strerror(errno)});
  }
  return identityOf(st);
}

Result<fileIdentity> pathIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail("stat %s: %s", {path, std::strerror(errno)});
  }
  return identityOf(st);
}

}  // namespace kivpak::mount
