#pragma once
// Turns one member into one file: streams its stored bytes, decoded when the
// backup is compressed, into the driver's temporary file, checks that every
// stored byte was used, flushes, closes and renames it onto the final path.
// On every way out the temporary file is closed, and deleted unless renamed.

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
  fs::writeOnlyFile& temporary;  // created by the driver, empty
  bool& removeOnExit;            // cleared here only after the rename
  const std::string& temporaryPath;
  const fs::readOnlyFile& backup;  // read by position only
  std::stop_token ctx;
  std::int64_t& processed;  // shared by every member of the extraction
  throttledReporter& reporter;
  const archiveEntry& entry;
  std::string_view compression;  // a compression name: "", "zlib", "bzip2", "deflate"
  std::int64_t processedAtStart;
  const std::string& finalPath;
};

Error writeMember(const memberJob& job);

}  // namespace kivpak
