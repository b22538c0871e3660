#pragma once
// Turns one member into one file: streams its stored bytes, decoded when the
// backup is compressed, into the driver's temporary file, checks that every
// stored byte was used, then commits it onto the member's final name with the
// member's time. Uncommitted, the temporary file is removed when it dies.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/scanner.h"
#include "fs/file.h"

namespace kivpak {

struct memberJob {
  fs::temporaryFile& temporary;    // created by the driver, empty
  const fs::readOnlyFile& backup;  // read by position only
  std::stop_token ctx;
  std::int64_t& processed;  // shared by every member of the extraction
  throttledReporter& reporter;
  const archiveEntry& entry;
  std::string_view compression;  // a compression name: "", "zlib", "bzip2", "deflate"
  std::int64_t processedAtStart;
  std::string_view finalName;  // in the temporary file's folder
};

Error writeMember(const memberJob& job);

}  // namespace kivpak
