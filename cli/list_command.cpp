/*
 * Lists a backup's members as one JSON object or as a table, from an archiveInfo that is gathered
 * whole before printing starts. listCommand either scans the archive, where an error ends the
 * command, or hands over to listSalvaged, which lists what could be read and reports the damage as
 * well. Both end in the same two printers. Listings go to out and messages to err, so a pipe on
 * out receives the listing alone.
 */
#include <algorithm>
#include <iomanip>
#include <string_view>

#include "archive/messages.h"
#include "archive/salvage.h"
#include "archive/scanner.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "commands.h"
#include "job/format_bytes.h"
#include "json_string.h"
#include "utc_time.h"

namespace kivpak::cli {
namespace {

// Names are bytes from the backup: shown with controls and invalid bytes
// escaped, "/" between folders.
std::string displayPath(const std::string& name) {
  return text::visible(shownPath(name));
}

// Each entry goes out as it is formatted: a backup of many members takes no
// more memory to list than to scan.
void printJson(const archiveInfo& info, const std::vector<damage>* damages, std::ostream& out) {
  out << R"({"entries":[)";
  std::string_view separator;
  for (const archiveEntry& e : info.entries) {
    if (!out) {
      return;  // nobody takes the rest
    }
    out << separator << R"({"name":)" << jsonString(e.name) << R"(,"offset":)" << e.offset
        << R"(,"length":)" << e.length << R"(,"mtime":)" << e.mtime << R"(,"checksum":)"
        << jsonString(e.checksum) << '}';
    separator = ",";
  }
  out << R"(],"bytes":)" << info.bytes << R"(,"compression":)" << jsonString(info.compression)
      << R"(,"encrypted":)" << (info.encrypted ? "true" : "false") << R"(,"totalSize":)"
      << info.totalSize;
  // A null pointer leaves the key out, as in a plain listing; a salvage without damage still
  // prints "damage":[], so a reader can tell the two apart.
  if (damages != nullptr) {
    out << R"(,"damage":[)";
    separator = "";
    for (const damage& d : *damages) {
      out << separator << R"({"offset":)" << d.offset << R"(,"length":)" << d.length
          << R"(,"reason":)" << jsonString(d.reason);
      // The name is optional: without one the key is absent, not empty, which is why the object is
      // closed only after this.
      if (!d.name.empty()) {
        out << R"(,"name":)" << jsonString(d.name);
      }
      out << '}';
      separator = ",";
    }
    out << ']';
  }
  out << "}\n";
}

// hintsKnown is false when salvage cannot trust the compression hint.
void printTable(const archiveInfo& info, bool hintsKnown, std::ostream& out) {
  // Starts at the width of the heading "SIZE". A member of 1234567 bytes widens the column to 7,
  // for the heading too.
  std::size_t sizeWidth = 4;
  for (const archiveEntry& e : info.entries) {
    sizeWidth = std::max(sizeWidth, std::to_string(e.length).size());
  }
  const auto w = static_cast<int>(sizeWidth);
  out << std::setw(w) << "SIZE"
      << "  " << std::left << std::setw(19) << "MODIFIED (UTC)" << std::right << "  PATH\n";
  for (const archiveEntry& e : info.entries) {
    if (!out) {
      return;  // nobody takes the rest
    }
    // setw lapses after one field but left stays in force, so right is set again for the next
    // row's size.
    out << std::setw(w) << e.length << "  " << std::left << std::setw(19) << utcTime(e.mtime)
        << std::right << "  " << displayPath(e.name) << '\n';
  }
  const std::size_t count = info.entries.size();
  // hintsKnown is asked first: an empty hint reads as "none" only when it can be relied on.
  out << count << (count == 1 ? " member, " : " members, ") << formatBytes(info.bytes)
      << ", compression: "
      << (!hintsKnown                ? "unknown"
          : info.compression.empty() ? "none"
                                     : text::visible(info.compression))
      << ", " << (info.encrypted ? "encrypted" : "not encrypted") << '\n';
}

int listSalvaged(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  const Result<backupFile> opened = backupFile::open(path);
  if (!opened.ok()) {
    reportError(err, opened.error().message());
    return kExitFailed;
  }
  const Result<salvageResult> salvaged = salvageArchive(opened.value());
  if (!salvaged.ok()) {
    reportError(err, salvaged.error().message());
    return kExitFailed;
  }
  const salvageResult& found = salvaged.value();
  // Only a result with neither members nor damage stops here. Damage alone still prints a listing,
  // with no entries, and then its reports.
  if (found.info.entries.empty() && found.damages.empty()) {
    reportError(err, std::string(msg::kNoFiles));
    return kExitFailed;
  }
  if (json) {
    printJson(found.info, &found.damages, out);
  } else {
    printTable(found.info, !found.compressionUnknown, out);
  }
  // Damage is reported on err in JSON mode too, although the object on out already holds it.
  for (const damage& d : found.damages) {
    reportError(err, damageText(d));
  }
  // Any damage makes the command fail, even though the listing was printed, so a script can tell a
  // partial listing from a full one.
  return found.damages.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err,
                bool salvage) {
  if (salvage) {
    return listSalvaged(backup, json, out, err);
  }
  // The scan is whole before anything is printed: a refused backup prints
  // nothing on out.
  const Result<archiveInfo> scanned = analyzeArchive(backup);
  if (!scanned.ok()) {
    reportError(err, scanned.error().message());
    return kExitFailed;
  }
  if (json) {
    printJson(scanned.value(), nullptr, out);
  } else {
    printTable(scanned.value(), true, out);
  }
  return kExitOk;
}

}  // namespace kivpak::cli
