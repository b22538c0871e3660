#pragma once
// Turns one member into its contents: streams its stored bytes, decoded when
// the backup is compressed, into a sink (the driver's temporary file, or a
// reader's own) and checks that every stored byte was used.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/read_members.h"
#include "archive/scanner.h"
#include "fs/file.h"

namespace kivpak {

struct memberJob {
  byteSink& target;                // takes the decoded bytes
  const fs::readOnlyFile& backup;  // read by position only
  std::stop_token ctx;
  std::int64_t& processed;              // shared by every member of the extraction
  const std::function<void()>& onRead;  // after every read of stored bytes
  const archiveEntry& entry;
  std::string_view compression;  // a compression name: "", "zlib", "bzip2", "deflate"
  std::int64_t processedAtStart;
  // Threads one large bzip2 member may be decoded on, block by block.
  unsigned jobs = 1;
};

// The compression name that a backup's members are read with, once it is
// known that they can be: fails "No backup has been loaded" (info null), for
// an encrypted backup, or for an unsupported compression.
Result<std::string> readableCompression(const archiveInfo* info);

// A member's failure as the job reports it: errCancelled() itself once ctx is
// cancelled (whatever went wrong), otherwise "Error extracting %s: %w".
Error memberFailure(const std::stop_token& ctx, const archiveEntry& entry, const Error& error);

// Fails with the decoder's, the source's or the sink's error as it stands,
// errCancelled(), or "This archive uses compressed data blocks ...".
Error writeMember(const memberJob& job);

}  // namespace kivpak
