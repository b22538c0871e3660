#pragma once
// Complete members waiting under their temporary names (a bounded number
// of them still open, the others closed), so that one
// flush makes a whole group durable before each is renamed into place and
// reported in archive order. With one flush per file, a group is one member;
// a restore that replaces files holds every member in one group until all
// are written.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "archive/error.h"
#include "archive/extract.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "extraction/durability.h"
#include "extraction/progress_internal.h"
#include "fs/file.h"

namespace kivpak {

// Places for finished temporary files kept open until their renames, which
// then need no second open (fs::filesToKeepOpen): a file that finds none
// free is closed. Any thread.
class openSlots {
 public:
  // One place, given back when it goes.
  class slot {
   public:
    slot() = default;
    slot(slot&& other) noexcept : free_(std::exchange(other.free_, nullptr)) {}
    slot& operator=(slot&& other) noexcept {
      release();
      free_ = std::exchange(other.free_, nullptr);
      return *this;
    }
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;
    ~slot() { release(); }
    explicit operator bool() const { return free_ != nullptr; }

   private:
    friend class openSlots;
    explicit slot(std::atomic<std::int64_t>* free) : free_(free) {}
    void release() {
      if (free_ != nullptr) {
        std::exchange(free_, nullptr)->fetch_add(1, std::memory_order_relaxed);
      }
    }
    std::atomic<std::int64_t>* free_ = nullptr;
  };

  explicit openSlots(std::size_t count) : free_(static_cast<std::int64_t>(count)) {}
  // A place, or none (false) when all are taken.
  slot take() {
    if (free_.fetch_sub(1, std::memory_order_relaxed) > 0) {
      return slot(&free_);
    }
    free_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }

 private:
  std::atomic<std::int64_t> free_;
};

struct pendingMember {
  std::size_t index;  // archive position
  const archiveEntry* entry;
  // Held while file is open; given back after the file closes, as it goes
  // first.
  openSlots::slot held;
  fs::temporaryFile file;  // closed unless held
  std::string finalName;   // in the file's folder
  // With overwrite rules: what the plan found at the final name (kind none:
  // nothing), which must still be there when the member is renamed.
  std::optional<fs::entryStatus> expected = std::nullopt;
};

// What a group asks of the rules about a member whose final name no longer
// holds what the plan found there: create (nothing there now), replace, keep
// or unchanged.
using judgeFunc =
    std::function<restoreAction(const pendingMember& member, const fs::entryStatus& now)>;

// The bounds of a job's first group (files, and bytes as add counts them).
inline constexpr std::size_t kFirstGroupFiles = 1024;
inline constexpr std::int64_t kFirstGroupBytes = 4 << 20;

class pendingGroup {
 public:
  struct callbacks {
    // After each rename; replaced: something was at the final name.
    std::function<void(const pendingMember&, bool replaced)> placed;
    // Set with overwrite rules: judges a name that changed since the plan;
    // called where the group's renames run, which may be beside the job.
    judgeFunc judge;
    // A member whose name was judged again and that stays unwritten (keep or
    // unchanged).
    std::function<void(const pendingMember&, restoreAction)> left;
  };

  // syncFirst: one sync of the file system makes the group durable before
  // its renames (the files were not flushed one by one). holdAll: the group
  // is never due, and its commit looks at every name before the first
  // rename.
  pendingGroup(fs::folderTable& folders, durability& durable, bool syncFirst, bool holdAll,
               groupLimits limits, throttledReporter& reporter, const monotonicClock& clock,
               callbacks on)
      : folders_(folders),
        durable_(durable),
        syncFirst_(syncFirst),
        holdAll_(holdAll),
        limits_(limits),
        reporter_(reporter),
        clock_(clock),
        on_(std::move(on)),
        filesLimit_(std::min(limits.files, kFirstGroupFiles)),
        bytesLimit_(std::min(limits.bytes, kFirstGroupBytes)) {}

  bool empty() const { return members_.empty() && !sealed_; }
  std::size_t size() const { return members_.size(); }
  void add(pendingMember member);

  // True when the group holds the limits' files or bytes (less for the
  // job's first groups), or its first member came their age ago; never when
  // it holds all. A file counts as at
  // least a block of bytes, the least the disk writes for it: a group of
  // small files is bounded by what its flush writes as well.
  bool due() const;
  // True when the group holds the limits' files or bytes (its age aside).
  bool full() const;

  // Makes the group durable, checks that each folder is still where it was
  // found, then renames each member in order and reports it (counted as
  // written); with overwrite rules, a name that changed since the plan is
  // judged again first. A failed sync fails the first member, a moved folder
  // the first member in it, a failed rename its own member (failedAt tells
  // which); the files not renamed are removed. The group is empty afterwards.
  Error commit(const std::stop_token& ctx);

  // As commit, where one sync makes a group durable (else commit itself):
  // the group's sync and then its renames run on a thread of its own while
  // the job writes the next members (the job's thread would otherwise spend
  // most of its time renaming, with the workers waiting for it), and are
  // counted and reported at the next commit, commitLater or placeSynced. A
  // group that fails there drops the members after it, as a commit before
  // they came would have.
  Error commitLater(const std::stop_token& ctx);
  // Accounts for the group whose sync and renames run, once they are done.
  Error placeSynced();

  // Removes every waiting file.
  void discard() {
    members_.clear();
    sealed_.reset();
  }

  // The archive position of the member whose commit failed, if one did.
  std::size_t failedAt() const { return failedAt_; }
  // Whether any commit renamed a file or left one judged again.
  bool changedAnything() const { return changed_; }

  // A folder found moved out of the destination (or replaced), by its names
  // below the root, and the handle that still reaches it.
  struct movedFolder {
    std::vector<std::string> names;
    std::shared_ptr<const fs::folder> held;
  };
  const std::optional<movedFolder>& moved() const { return moved_; }

 private:
  // What one member's turn in a group's renames came to.
  struct turn {
    bool placed = false;
    bool replaced = false;                   // placed over something at its name
    std::optional<restoreAction> left = {};  // judged again and left unwritten
  };
  // What a group's renames did, member by member, up to the one that
  // failed; the members not renamed go with it.
  struct placement {
    std::vector<pendingMember> members;
    std::vector<turn> turns;
    Error error;
    std::size_t failedAt = SIZE_MAX;  // archive position
  };

  // Looks at m's final name in where; empty when it is as expected, else
  // what the rules make of it now.
  Result<std::optional<restoreAction>> judgeName(const pendingMember& m, const fs::folder& where);
  // The renames of a group made durable by synced. Touches only the file
  // system, the folder table and the rules, so that it may run on the
  // thread of the group's sync.
  placement renameAll(std::vector<pendingMember> members, const Error& synced,
                      const std::stop_token& ctx);
  // Counts and reports what renameAll did, in archive order, on the job's
  // thread; its error, if any.
  Error account(placement& done);
  Error place(std::vector<pendingMember> members, const Error& synced, const std::stop_token& ctx) {
    placement done = renameAll(std::move(members), synced, ctx);
    return account(done);
  }
  // Waits for the sealed group's sync and renames and accounts for them; on
  // failure the group being filled goes too.
  Error placeSealed();
  // Takes the members being filled for a commit, the next group's bounds
  // grown.
  std::vector<pendingMember> takeMembers();

  fs::folderTable& folders_;
  durability& durable_;
  const bool syncFirst_;
  const bool holdAll_;
  const groupLimits limits_;
  throttledReporter& reporter_;
  const monotonicClock& clock_;
  callbacks on_;
  std::vector<pendingMember> members_;
  std::int64_t bytes_ = 0;
  // The next group's bounds: the first ones small, so that renames go on
  // beside the writing early (a job's last group has nothing to go beside),
  // each twice the one before up to the limits.
  std::size_t filesLimit_;
  std::int64_t bytesLimit_;
  std::int64_t firstAt_ = 0;
  std::size_t failedAt_ = SIZE_MAX;
  bool changed_ = false;
  std::optional<movedFolder> moved_;
  // A group whose sync and renames run. Declared last: they use the members
  // above, and are waited for before those go.
  std::optional<std::future<placement>> sealed_;
};

}  // namespace kivpak
