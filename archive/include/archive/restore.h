#pragma once
// Restoring into a folder that already holds files, and comparing a backup
// with such a folder. Both look at what is at each member's final name the
// same way: below the folder, nothing is followed through a link and
// nothing is opened that could block.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/progress.h"
#include "archive/scanner.h"

namespace kivpak {

// Which members go over a file already at their final name.
enum class overwriteWhen {
  never,      // the file stays: only what is missing is written
  ifChanged,  // unless the file already matches the member
  ifNewer,    // when the member's time is later than the file's
  always,
};

// How a member and a file are found to match.
enum class compareBy {
  // The same time to the whole second and, where the backup records the
  // decoded size, the same size. A member without a time never matches.
  quick,
  // The same bytes, the member decoded and compared as it streams.
  content,
};

struct restoreRules {
  overwriteWhen when = overwriteWhen::never;
  compareBy compare = compareBy::quick;
  // A file that may be replaced keeps its owner and group, or the restore is
  // refused: where the process can neither give files away nor is the
  // owner, each owner and group so met is a clash of the plan. False
  // accepts that such files become the process's own.
  bool keepOwners = true;
};

// What a restore does with one final name, as a dry run shows it.
enum class restoreAction {
  create,     // "new": nothing there
  replace,    // "replace": written over what is there
  unchanged,  // "unchanged": the file matches the member
  keep,       // "keep": the file stays as it is, whatever it holds
};
std::string_view actionWord(restoreAction action);

// What a restore did, by final name.
struct restoreCounts {
  std::int64_t created = 0;   // written where nothing was
  std::int64_t replaced = 0;  // written over an older file (or a link, a FIFO)
  std::int64_t unchanged = 0;
  std::int64_t kept = 0;
  std::int64_t ownersChanged = 0;  // of those replaced, the files that became the process's
};

// A name the restore cannot write without removing what is there: a file,
// link or special file where the backup needs a folder, or a folder where it
// needs a file. message: "wp-content/uploads: a link where the backup has a
// folder".
struct restoreClash {
  std::string message;
};

// The plan of a restore without writing anything: one action per final name
// (the last member of each name), in archive order, or the clashes.
struct restorePreview {
  std::vector<std::pair<std::string, restoreAction>> names;  // member names
  std::vector<restoreClash> clashes;
  Error error;  // a refusal, the destination's error, errCancelled()
};

// Plans the restore of info's members into destination by rules. With
// compareBy::content, members whose file may match are decoded and compared
// (on jobs threads, reporting through callback), never written. Without
// rules (null), the destination must be missing or an empty folder, as for
// an extraction without them.
restorePreview previewRestore(std::stop_token ctx, const backupFile& backup,
                              const std::string& destination, const archiveInfo& info,
                              const restoreRules* rules, unsigned jobs,
                              const progressFunc& callback);

// How what is at a member's final name differs from the member.
enum class difference {
  missing,  // nothing there, or a folder on the way is missing
  type,     // not a file there, or not a folder on the way
  differs,  // other bytes (quick: another size, where the backup records it)
  time,     // the same bytes, another time (quick: another time, no size to say more)
};
std::string_view differenceWord(difference what);

struct memberDifference {
  std::string name;  // the member's
  difference what;
};

struct folderComparison {
  std::vector<memberDifference> differences;  // in archive order
  // With extras: every file, link or special file below the folder that no
  // member names and that inScope takes, as shown ("/" between folders),
  // sorted.
  std::vector<std::string> extras;
  // What could not be read (a file, a folder), each named; the comparison
  // went on past it.
  std::vector<Error> troubles;
  Error error;  // a refusal, the folder's own error, errCancelled()
};

struct compareRequest {
  compareBy compare = compareBy::content;
  bool extras = false;
  // Takes a shown path that no member names, for extras. Empty: all.
  std::function<bool(std::string_view shown)> inScope;
  // Members beside info's whose names are never extras either: those a
  // selection passed over.
  std::span<const archiveEntry> alsoNamed;
  unsigned jobs = 1;
};

// Compares the last member of each name in info with what is at its final
// name below folder.
folderComparison compareWithFolder(std::stop_token ctx, const backupFile& backup,
                                   const std::string& folder, const archiveInfo& info,
                                   const compareRequest& request, const progressFunc& callback);

}  // namespace kivpak
