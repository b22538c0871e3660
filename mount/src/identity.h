#pragma once
// What tells one backup file from another, and whether the one being served
// has changed since it was indexed: a file held open, as the server holds
// the backup.

#include <cstdint>
#include <string>

#include "archive/error.h"

namespace kivpak::mount {

struct fileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time to the nanosecond
  // Change time to the nanosecond: a file rewritten in place with its
  // modification time put back (touch -r, cp -p, rsync -t) still shows it.
  std::int64_t ctimeNs = 0;

  bool operator==(const fileIdentity&) const = default;
};

class heldFile {
 public:
  static Result<heldFile> open(const std::string& path);
  heldFile(heldFile&& other) noexcept;
  heldFile& operator=(heldFile&&) = delete;
  heldFile(const heldFile&) = delete;
  ~heldFile();

  // The open file's identity now.
  Result<fileIdentity> identity() const;

 private:
  explicit heldFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The identity of the file at path now.
Result<fileIdentity> pathIdentity(const std::string& path);

}  // namespace kivpak::mount
