/*
 * Recognizes the root package.json and copies its hints into the archive's info.
 */
#include "format/root_hints.h"

#include <string>

#include "archive/metadata.h"
#include "archive/text.h"

namespace kivpak {

bool isRootPackageJson(std::string_view name) {
  return name.find('\\') == std::string_view::npos && text::equalFold(name, "package.json");
}

bool readHints(const fs::readOnlyFile& file, const archiveEntry& entry, archiveInfo& info) {
  // Allocates the entry's full length, so callers check it against kMaxPackageJsonSize first.
  std::string document(static_cast<std::size_t>(entry.length), '\0');
  const Result<std::size_t> read = file.readAt(entry.offset, document);
  if (!read.ok() || read.value() != document.size()) {
    return false;
  }
  metadataHints hints = archiveMetadata(document);
  // A document read whole that does not parse still replaces both hints, with metadataHints'
  // defaults.
  info.compression = std::move(hints.compression);
  info.encrypted = hints.encrypted;
  return hints.parsed;
}

}  // namespace kivpak
