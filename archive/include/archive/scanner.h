#pragma once
// Walks a backup's member headers and returns its member list, or refuses the
// whole backup with one message.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"

namespace kivpak {

struct archiveEntry {
  std::string name;         // relative path, backslash separators, never empty
  std::int64_t offset = 0;  // first data byte in the backup file
  std::int64_t length = 0;  // stored data bytes
  std::int64_t mtime = 0;   // seconds since 1970-01-01 UTC; 0 when none recorded
  std::string checksum;     // 8 hex digits as stored, or empty
};

struct archiveInfo {
  std::vector<archiveEntry> entries;  // in file order; never empty when returned
  std::int64_t bytes = 0;             // sum of the entries' lengths
  std::string compression;            // hint from the root package.json, not yet mapped
  bool encrypted = false;             // hint from the root package.json
  std::int64_t totalSize = 0;         // the backup file's size at the start of the scan
};

// The largest root package.json whose hints are read.
inline constexpr std::int64_t kMaxPackageJsonSize = 4 * 1024 * 1024;

// Scans the backup at path. Reads every header with positioned reads into one
// buffer; reads member data only for a root package.json of at most 4 MiB.
// Returns the record, or: the platform's open/stat/read error;
// "The file is too small to be a valid .kivpak backup";
// "Ufullstendig filhode ved byte %d"; "Invalid file size at byte %d";
// "Invalid timestamp at byte %d" (%d: the header's offset); a member path
// rule's message; "Incomplete .kivpak backup: %s"; or
// "No files found in this .kivpak archive". Never a partial list.
// Keeps no state; any thread; does not look at cancellation.
Result<archiveInfo> analyzeArchive(const std::string& path);

// The same scan of a backup already open: what the job then extracts is
// exactly what was scanned.
Result<archiveInfo> analyzeArchive(const backupFile& backup);

}  // namespace kivpak
