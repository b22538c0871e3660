#pragma once
// The compression and encryption hints of a backup, read from its root
// package.json: one rule for the scan and for salvage.

#include <string_view>

#include "archive/scanner.h"
#include "fs/file.h"

namespace kivpak {

// Whether a member's name is the backup's own package.json at its root.
bool isRootPackageJson(std::string_view name);

// Reads the hints of a root package.json into info; a failed read leaves
// them as they were. Whether the document was read whole and parses.
bool readHints(const fs::readOnlyFile& file, const archiveEntry& entry, archiveInfo& info);

}  // namespace kivpak
