#pragma once

#include <string>
#include <string_view>

#include "archive/path.h"

namespace kivpak {

// The folder proposed for extracting a backup: beside it, named after it
// without ".bin" and then ".kivpak" (either case) and with "-extracted"
// added. "C:\Backups\Site.KIVPAK.bin" gives "C:\Backups\Site-extracted".
std::string proposedDestination(std::string_view backupPath, pathStyle style);

}  // namespace kivpak
