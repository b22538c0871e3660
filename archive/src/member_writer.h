#pragma once
// Turns one member into one file's contents: streams its stored bytes,
// decoded when the backup is compressed, into the driver's temporary file and
// checks that every stored byte was used. The driver then commits it.

#include <cstdint>
#include <functional>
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
  std::int64_t& processed;              // shared by every member of the extraction
  const std::function<void()>& onRead;  // after every read of stored bytes
  const archiveEntry& entry;
  std::string_view compression;  // a compression name: "", "zlib", "bzip2", "deflate"
  std::int64_t processedAtStart;
};

Error writeMember(const memberJob& job);

}  // namespace kivpak
