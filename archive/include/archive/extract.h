#pragma once
// Writes every member of a scanned backup into a new or empty folder.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/scanner.h"

namespace kivpak {

// Each member is written to its final path plus this suffix, then renamed;
// where that name would be too long, to a short name of its own.
inline constexpr std::string_view kTemporarySuffix = ".kivpak-tmp";

struct extractResult {
  std::int64_t filesWritten = 0;  // members completely written and moved into place
  Error error;                    // none when every member was written
};

// Extracts info's members, in archive order, from the backup at backupPath
// into destination (created with its parents when missing, refused unless an
// empty real folder). Reports progress through callback (may be empty) on the
// calling thread. Checks ctx before each member and each read of member data;
// a cancelled job ends with errCancelled() itself.
// Everything below the destination is created, renamed and timed relative
// to folder handles, never through a link, so a link planted in the
// destination meanwhile leads nothing outside it.
// Errors: "No backup has been loaded" (info null), the encrypted-backup
// refusal, the unsupported-compression error, ensureEmptyDir's errors, the
// backup's open error, the destination's open error, errCancelled(), "Unsafe
// file path: %s", a folder creation error, "Cannot create %s: %w", "Error
// extracting %s: %w" (also for a member whose folders meet a link).
// Every temporary file it created is renamed or deleted when it returns.
// clock paces the reports; tests step it.
extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback,
                             const monotonicClock& clock = steadyNanoseconds);

// Creates path (with its parents) when nothing is there; otherwise succeeds
// only for a real, empty folder. Errors: "The destination must be a normal
// folder" (a file, a link, anything but a folder), "The destination folder is
// not empty. ..." (any entry at all), or the file system's error.
Error ensureEmptyDir(const std::string& path);

}  // namespace kivpak
