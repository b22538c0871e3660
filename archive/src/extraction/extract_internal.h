#pragma once
// extractArchive with its durability steps in the caller's hands: tests watch
// and fail the flushes and renames through it.

#include "archive/extract.h"
#include "extraction/durability.h"

namespace kivpak {

extractResult extractArchive(std::stop_token ctx, const backupFile& backup,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options, durability& durable);

}  // namespace kivpak
