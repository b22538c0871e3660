#pragma once
// Who owns a file and who may open it, as Windows keeps it: owners by number,
// for the restore's portable owner rule, and the permissions a file that
// replaces another is created with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/error.h"
#include "fs/windows_api.h"

namespace kivpak::fs::win {

// A number that stands for sid in this process (one sid, one number), where
// POSIX has user ids.
std::int64_t sidNumber(PSID sid);

// The account a number stands for: "DOMAIN\name", or the SID's text form
// where no name is known.
std::string accountName(std::int64_t number);

// The owner of the files this process creates (its token's default owner);
// -1 when it cannot be read.
std::int64_t ownerOfNewFiles();

// Whether this process may create files owned by others: it holds the
// restore privilege, enabled here on the first call.
bool mayKeepOwners();

// The owner's number of a file opened with READ_CONTROL.
Result<std::int64_t> ownerOf(HANDLE file, const std::string& path);

// The self-relative security descriptor for a file that replaces the one
// open as file (READ_CONTROL); empty when the new file is to take its
// folder's inherited permissions, as any new file does.
Result<std::vector<std::byte>> securityOfReplacement(HANDLE file, const std::string& path);

}  // namespace kivpak::fs::win
