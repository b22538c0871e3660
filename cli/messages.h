#pragma once
// The texts only the command line shows.

#include <string_view>

namespace kivpak::msg {

inline constexpr std::string_view kMembersOk = "%d members OK";
// The progress line's fields (the window has its own wording): files done
// and in all, bytes read and in all, the percentage; then the rate over the
// last seconds and the time left at that rate.
inline constexpr std::string_view kProgressFiles = "%d of %d files";
inline constexpr std::string_view kProgressBytes = "%s of %s";
inline constexpr std::string_view kProgressPercent = "%d %%";
inline constexpr std::string_view kProgressBetween = "  |  ";
inline constexpr std::string_view kProgressGap = "  ";  // after the bar, before the name
inline constexpr std::string_view kProgressRate = "%s/s";
inline constexpr std::string_view kProgressLeft = "%s left";
// The last line of a salvage's summary when anything was lost.
inline constexpr std::string_view kLostSummary = "members lost: %d, bytes lost: %d";
// A later member took an earlier one's place: the same name, or one in other
// case where the file system ignores it.
inline constexpr std::string_view kReplacedEarlier =
    "%s replaced an earlier member of the same name";
inline constexpr std::string_view kExtractedReplacedTo =
    "%d files extracted (%d replaced earlier members) to: %s";
// A restore into a folder that holds files.
inline constexpr std::string_view kRestoredTo =
    "%d files written (%d new, %d over older files), %d unchanged, %d kept, to: %s";
inline constexpr std::string_view kOwnersChanged = "%d of them became yours (--no-same-owner)";
inline constexpr std::string_view kLeftOut = "left out %s: name it to restore it";
inline constexpr std::string_view kKeptAsFound = "kept %s: it appeared during the restore";
// A restore that replaces files and failed before its first rename, or during
// its renames.
inline constexpr std::string_view kNothingChanged = "nothing was changed: %s";
inline constexpr std::string_view kRestoreStopped =
    "the restore stopped after %d of %d files; run it again to finish";
inline constexpr std::string_view kUnclaimedTemporary =
    "%s: a temporary file of an earlier run that no member can be tied to; left as it is";
// Dry-run and diff lines: a word, then the path.
inline constexpr std::string_view kWordAndPath = "%s %s";
inline constexpr std::string_view kLeftOutWord = "left-out";
inline constexpr std::string_view kExtraWord = "extra";
inline constexpr std::string_view kDestinationNotAFolder =
    "%s: the destination must be a normal folder";
inline constexpr std::string_view kStopped = "Stopped before the end.";
// %s: the system's reason, e.g. "No space left on device".
inline constexpr std::string_view kWriteError = "write error: %s";

// The result object's names (--progress json) for the figures of the human
// summaries above: a stable interface, documented in the help.
inline constexpr std::string_view kFilesKey = "files";  // extracted or written
inline constexpr std::string_view kReplacedEarlierKey = "replacedEarlier";
inline constexpr std::string_view kNewKey = "new";
inline constexpr std::string_view kOverOlderKey = "overOlderFiles";
inline constexpr std::string_view kUnchangedKey = "unchanged";
inline constexpr std::string_view kKeptKey = "kept";
inline constexpr std::string_view kOwnersChangedKey = "ownersChanged";
inline constexpr std::string_view kMembersOkKey = "membersOk";
inline constexpr std::string_view kMembersLostKey = "membersLost";
inline constexpr std::string_view kBytesLostKey = "bytesLost";
// diff prints no summary: these count its lines.
inline constexpr std::string_view kDifferencesKey = "differences";
inline constexpr std::string_view kExtrasKey = "extras";

// mount and unmount where the system has no FUSE.
inline constexpr std::string_view kMountNotAvailable = "mount is not available on this system";

}  // namespace kivpak::msg
