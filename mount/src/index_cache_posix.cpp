#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "index_cache.h"

namespace kivpak::mount {
namespace {

constexpr std::string_view kNotOwn = "seek index %s: not this user's own";

// An index file held open, read by position.
class ownIndexFile final : public windowStore {
 public:
  explicit ownIndexFile(int fd) : fd_(fd) {}
  ~ownIndexFile() override { ::close(fd_); }
  ownIndexFile(const ownIndexFile&) = delete;
  ownIndexFile& operator=(const ownIndexFile&) = delete;

  Error readAt(std::uint64_t offset, std::span<char> buffer) const override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return fail("seek index: damaged");
      }
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return fail("read seek index: %s", {std::strerror(errno)});
      }
      if (n == 0) {
        return fail("seek index: damaged");
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

// Whether st is of something only this user can have written: its own,
// writable by no one else.
bool ownPrivate(const struct stat& st, mode_t kind, mode_t mode) {
  return (st.st_mode & S_IFMT) == kind && st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode;
}

}  // namespace

Result<seekIndexFile> openOwnIndex(const std::string& folder, const std::string& name,
                                   std::string_view key, std::size_t members) {
  const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) {
    return fail("open %s: %s", {folder, std::strerror(errno)});
  }
  const std::string path = folder + "/" + name;
  struct stat st {};
  const bool folderOwn = ::fstat(at, &st) == 0 && ownPrivate(st, S_IFDIR, 0700);
  // Never through a link, and never waiting on something that is no file.
  const int fd =
      folderOwn ? ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
  const int openError = errno;
  ::close(at);
  if (!folderOwn) {
    return fail(kNotOwn, {folder});
  }
  if (fd < 0) {
    return fail("open %s: %s", {path, std::strerror(openError)});
  }
  auto file = std::make_unique<ownIndexFile>(fd);
  if (::fstat(fd, &st) != 0 || !ownPrivate(st, S_IFREG, 0600)) {
    return fail(kNotOwn, {path});
  }
  // Its time is the cache's record of its use.
  (void)::futimens(fd, nullptr);
  return seekIndexFile::read(std::move(file), static_cast<std::uint64_t>(st.st_size), key, members);
}

}  // namespace kivpak::mount
