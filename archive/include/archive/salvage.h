#pragma once
// Reads what can be read of a damaged backup: every member whose header is
// sound and whose data lies in the file, and a list of what was lost.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/backup_file.h"
#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// One run of damaged bytes, or one member lost or kept imperfectly.
struct damage {
  std::int64_t offset = 0;  // first byte concerned in the backup file
  std::int64_t length = 0;  // bytes concerned
  std::string reason;       // a message of messages.h
  std::string name;         // the member's path as stored; empty when unknown
  bool lost = false;        // the member named is not in the list
};

struct salvageResult {
  archiveInfo info;             // the members kept, in file order; may be empty
  std::vector<damage> damages;  // in file order; empty for a sound backup
  // A damage was found while no root package.json that parses had been
  // read: the lost bytes may have held one, or the one read was damaged
  // itself, so the compression hint cannot be trusted.
  bool compressionUnknown = false;
  // Members whose size field is damaged, their data taken as every byte up
  // to the next header found (or the end of the file). Not in info: only a
  // decoder can vouch for that length, so they count as lost unless their
  // data decodes exactly. Each is named by a lost "invalid size field"
  // damage at its header, followed by a "no member header" damage exactly
  // over its data when that is not empty.
  std::vector<archiveEntry> unsure;
};

// Walks the headers as analyzeArchive does, but goes on past damage:
// - a size read from a header that is not wholly sound is trusted only when
//   its data ends the file, or an end marker or a header follows it whose
//   name is text (not empty, no NUL) and whose size is a number, whatever
//   its time and folder hold;
// - a member whose path breaks a path rule is lost; the walk goes on after
//   its data;
// - a member with an invalid mtime is kept with mtime 0;
// - after an invalid size, or where no header stands, the walk searches
//   forward in one pass for the next plausible header (sound fields, an
//   accepted path, and a size trusted by the rule above) or an end marker
//   (a run of NULs as long as a header); after an end marker found so,
//   nothing is read, and bytes there that hold a plausible header are named;
// - a member or header cut short by the end of the file is lost, and the walk
//   ends there.
// A header with an empty name where the walk lands by sizes is the end
// marker and ends the walk, as in analyzeArchive. A sound backup gives
// exactly analyzeArchive's record and no damage. Fails only on the file
// system's errors. Keeps no state; any thread.
Result<salvageResult> salvageArchive(const backupFile& backup);

}  // namespace kivpak
