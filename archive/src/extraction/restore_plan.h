#pragma once
// The look at what a folder holds at each member's final name, before any
// member is read: what a restore does with each name, and what stands in
// its way. Serves restores, their dry runs and comparisons alike.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/error.h"
#include "archive/key_table.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "fs/file.h"

namespace kivpak {

// What is at one member's final name.
struct lookedAt {
  // The name's own entry; kind none when nothing is there, also when a
  // folder on the way is missing.
  fs::entryStatus status;
  // Set when an element on the way is there but no folder: how many
  // elements lead to it (1: the first), and what it is.
  std::size_t blockedDepth = 0;
  fs::fileKind blockedBy = fs::fileKind::none;
  // Set with blockedDepth when that element is another folder's short name.
  bool blockedByShortName = false;
  // The folder the name is in, when it is there.
  std::shared_ptr<const fs::folder> parent;
};

// Looks at member names below a folder, reached through the folders of a
// table; a missing or blocked folder is looked at once for all the members
// below it. Any thread.
class destinationView {
 public:
  explicit destinationView(fs::folderTable& folders) : folders_(folders) {}
  // name: a member's name, "\" between its elements.
  Result<lookedAt> look(std::string_view name);

 private:
  fs::folderTable& folders_;
  std::mutex mu_;  // for absent_ only: the looks themselves run at once
  // By the parent's key: how it was found missing or blocked.
  std::unordered_map<std::string, lookedAt> absent_;
};

// The elements of a member's name, whose backslashes separate folders.
std::vector<std::string> elementsOf(std::string_view name);

// The members' final names, grouped as the file system compares them:
// where it ignores case, names differing in case are one. members must
// outlive the table.
keyTable finalNames(std::span<const archiveEntry* const> members);

// For each member, whether it is the last of its final name: only that one
// decides what happens there.
std::vector<bool> lastOfEachName(std::span<const archiveEntry* const> members);
std::vector<bool> lastOfEachName(const keyTable& names, std::size_t count);

// Whether the backup records a member's decoded size: its stored length.
bool decodedSizeKnown(const archiveEntry& entry, std::string_view compression);

// Whether a file matches a member by the quick check.
bool matchesQuickly(const archiveEntry& entry, std::string_view compression,
                    const fs::entryStatus& file);

// What rules make of a member whose final name holds file (kind file, link
// or other). compare: the bytes decide, unchanged or replace.
struct decision {
  restoreAction action = restoreAction::create;
  bool compare = false;
};
decision decide(const restoreRules& rules, const archiveEntry& entry, std::string_view compression,
                const fs::entryStatus& file);

// The clash a look shows for member name, if any.
std::optional<restoreClash> clashOf(std::string_view name, const lookedAt& found);

// One member in a restore.
struct plannedMember {
  bool skipped = false;  // an earlier member of a name: never read
  decision what;
  fs::entryStatus replaced;   // what is at the name, for replace and compare
  bool ownersChange = false;  // replaced, it would become the process's own
};

// Whether a restore has no work for the member: an earlier one of its name,
// or one whose file stays as it is without a look at its bytes.
inline bool leftAsItIs(const plannedMember& planned) {
  return planned.skipped ||
         (!planned.what.compare && (planned.what.action == restoreAction::keep ||
                                    planned.what.action == restoreAction::unchanged));
}

struct restorePlan {
  std::vector<plannedMember> members;  // by position in the members planned
  std::vector<restoreClash> clashes;   // each once, in archive order
  // Temporary files of an earlier run beside the planned names: by folder
  // (names below the destination) and name.
  std::vector<std::pair<std::vector<std::string>, std::string>> stale;
  // Short temporary names (".kivpak-tmp-N") found in those folders, as
  // shown: no member can be tied to them.
  std::vector<std::string> unclaimed;
};

// Plans members into the folders of a table, looking at their names on up
// to jobs threads; leftOut names members not restored whose temporary files
// of an earlier run go too. Errors: a folder or name that cannot be looked
// at.
Result<restorePlan> planRestore(fs::folderTable& folders,
                                std::span<const archiveEntry* const> members,
                                std::string_view compression, const restoreRules& rules,
                                unsigned jobs, std::span<const std::string> leftOut = {});

// Removes the plan's stale temporary files.
Error removeStale(fs::folderTable& folders, const restorePlan& plan);

}  // namespace kivpak
