#pragma once
// Complete members waiting under their temporary names, closed, so that one
// flush makes a whole group durable before each is renamed into place and
// reported in archive order. With one flush per file, a group is one member.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/error.h"
#include "archive/extract.h"
#include "archive/scanner.h"
#include "extraction/durability.h"
#include "extraction/progress_internal.h"
#include "fs/file.h"

namespace kivpak {

struct pendingMember {
  std::size_t index;  // archive position
  const archiveEntry* entry;
  fs::temporaryFile file;  // closed
  std::string finalName;   // in the file's folder
};

class pendingGroup {
 public:
  // syncFirst: one sync of the file system makes the group durable before
  // its renames (the files were not flushed one by one). placed runs after
  // each rename.
  pendingGroup(fs::folderTable& folders, durability& durable, bool syncFirst, groupLimits limits,
               throttledReporter& reporter, const monotonicClock& clock,
               std::function<void(const pendingMember&)> placed)
      : folders_(folders),
        durable_(durable),
        syncFirst_(syncFirst),
        limits_(limits),
        reporter_(reporter),
        clock_(clock),
        placed_(std::move(placed)) {}

  bool empty() const { return members_.empty(); }
  void add(pendingMember member);

  // True when the group holds the limits' files or bytes, or its first
  // member came their age ago.
  bool due() const;

  // Makes the group durable, then renames each member in order and reports
  // it (counted as written). A failed sync fails the first member, a failed
  // rename its own member (failedAt tells which); the files not renamed are
  // removed. The group is empty afterwards.
  Error commit(const std::stop_token& ctx);

  // The archive position of the member whose commit failed, if one did.
  std::size_t failedAt() const { return failedAt_; }

 private:
  fs::folderTable& folders_;
  durability& durable_;
  const bool syncFirst_;
  const groupLimits limits_;
  throttledReporter& reporter_;
  const monotonicClock& clock_;
  std::function<void(const pendingMember&)> placed_;
  std::vector<pendingMember> members_;
  std::int64_t bytes_ = 0;
  std::int64_t firstAt_ = 0;
  std::size_t failedAt_ = SIZE_MAX;
};

}  // namespace kivpak
