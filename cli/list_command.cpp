#include <algorithm>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "archive/scanner.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "commands.h"
#include "job/format_bytes.h"
#include "utc_time.h"

namespace kivpak::cli {
namespace {

// Names are bytes from the backup: shown with controls and invalid bytes
// escaped, "/" between folders.
std::string displayPath(const std::string& name) {
  return text::visible(shownPath(name));
}

void printJson(const archiveInfo& info, std::ostream& out) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const archiveEntry& e : info.entries) {
    entries.push_back({{"name", text::validUtf8(e.name)},
                       {"offset", e.offset},
                       {"length", e.length},
                       {"mtime", e.mtime},
                       {"checksum", e.checksum}});
  }
  const nlohmann::ordered_json record = {{"entries", std::move(entries)},
                                         {"bytes", info.bytes},
                                         {"compression", text::validUtf8(info.compression)},
                                         {"encrypted", info.encrypted},
                                         {"totalSize", info.totalSize}};
  out << record.dump() << '\n';
}

void printTable(const archiveInfo& info, std::ostream& out) {
  std::size_t sizeWidth = 4;
  for (const archiveEntry& e : info.entries) {
    sizeWidth = std::max(sizeWidth, std::to_string(e.length).size());
  }
  const auto w = static_cast<int>(sizeWidth);
  out << std::setw(w) << "SIZE"
      << "  " << std::left << std::setw(19) << "MODIFIED (UTC)" << std::right << "  PATH\n";
  for (const archiveEntry& e : info.entries) {
    out << std::setw(w) << e.length << "  " << std::left << std::setw(19) << utcTime(e.mtime)
        << std::right << "  " << displayPath(e.name) << '\n';
  }
  const std::size_t count = info.entries.size();
  out << count << (count == 1 ? " member, " : " members, ") << formatBytes(info.bytes)
      << ", compression: " << (info.compression.empty() ? "none" : text::visible(info.compression))
      << ", " << (info.encrypted ? "encrypted" : "not encrypted") << '\n';
}

}  // namespace

int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err) {
  const Result<archiveInfo> scanned = analyzeArchive(backup);
  if (!scanned.ok()) {
    reportError(err, scanned.error().message());
    return kExitFailed;
  }
  // Built whole before printing, so a refused backup prints nothing on out.
  std::ostringstream text;
  if (json) {
    printJson(scanned.value(), text);
  } else {
    printTable(scanned.value(), text);
  }
  out << text.str();
  return kExitOk;
}

}  // namespace kivpak::cli
