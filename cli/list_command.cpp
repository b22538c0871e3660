#include <algorithm>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "archive/messages.h"
#include "archive/salvage.h"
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

nlohmann::ordered_json damageJson(const std::vector<damage>& damages) {
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  for (const damage& d : damages) {
    nlohmann::ordered_json item = {
        {"offset", d.offset}, {"length", d.length}, {"reason", text::validUtf8(d.reason)}};
    if (!d.name.empty()) {
      item["name"] = text::validUtf8(d.name);
    }
    found.push_back(std::move(item));
  }
  return found;
}

void printJson(const archiveInfo& info, const std::vector<damage>* damages, std::ostream& out) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const archiveEntry& e : info.entries) {
    entries.push_back({{"name", text::validUtf8(e.name)},
                       {"offset", e.offset},
                       {"length", e.length},
                       {"mtime", e.mtime},
                       {"checksum", e.checksum}});
  }
  nlohmann::ordered_json record = {{"entries", std::move(entries)},
                                   {"bytes", info.bytes},
                                   {"compression", text::validUtf8(info.compression)},
                                   {"encrypted", info.encrypted},
                                   {"totalSize", info.totalSize}};
  if (damages != nullptr) {
    record["damage"] = damageJson(*damages);
  }
  out << record.dump() << '\n';
}

// hintsKnown is false when damage came before any root package.json.
void printTable(const archiveInfo& info, bool hintsKnown, std::ostream& out) {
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
      << ", compression: "
      << (!hintsKnown                ? "unknown"
          : info.compression.empty() ? "none"
                                     : text::visible(info.compression))
      << ", " << (info.encrypted ? "encrypted" : "not encrypted") << '\n';
}

// One line for each damage: a lost member by name, anything else by the
// bytes concerned (first to last), with the member's name where known.
void reportDamage(std::ostream& err, const damage& d) {
  if (d.lost) {
    reportError(err, "lost " + shownPath(d.name) + ": " + d.reason);
    return;
  }
  std::string line = "damaged bytes " + std::to_string(d.offset) + " to " +
                     std::to_string(d.offset + d.length - 1) + ": " + d.reason;
  if (!d.name.empty()) {
    line += ": " + shownPath(d.name);
  }
  reportError(err, line);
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
  if (found.info.entries.empty() && found.damages.empty()) {
    reportError(err, std::string(msg::kNoFiles));
    return kExitFailed;
  }
  std::ostringstream text;
  if (json) {
    printJson(found.info, &found.damages, text);
  } else {
    printTable(found.info, !found.damageBeforeHints, text);
  }
  out << text.str();
  for (const damage& d : found.damages) {
    reportDamage(err, d);
  }
  return found.damages.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err,
                bool salvage) {
  if (salvage) {
    return listSalvaged(backup, json, out, err);
  }
  const Result<archiveInfo> scanned = analyzeArchive(backup);
  if (!scanned.ok()) {
    reportError(err, scanned.error().message());
    return kExitFailed;
  }
  // Built whole before printing, so a refused backup prints nothing on out.
  std::ostringstream text;
  if (json) {
    printJson(scanned.value(), nullptr, text);
  } else {
    printTable(scanned.value(), true, text);
  }
  out << text.str();
  return kExitOk;
}

}  // namespace kivpak::cli
