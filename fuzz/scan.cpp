// A whole backup scan from bytes: refused with a message, or a member list
// that agrees with the file.
#include <cstdlib>

#include "archive/entry_name.h"
#include "archive/scanner.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path backup = kivpak::fuzz::workFolder() / "scan.kivpak";
  kivpak::fuzz::writeFile(backup, data, size);
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(backup.string());
  if (!info.ok()) {
    if (info.error().message().empty()) {
      std::abort();
    }
    return 0;
  }
  const kivpak::archiveInfo& scanned = info.value();
  std::int64_t bytes = 0;
  for (const kivpak::archiveEntry& e : scanned.entries) {
    if (e.name.empty() || e.offset < 0 || e.length < 0 || e.offset + e.length > scanned.totalSize) {
      std::abort();
    }
    bytes += e.length;
  }
  if (scanned.entries.empty() || bytes != scanned.bytes ||
      scanned.totalSize != static_cast<std::int64_t>(size)) {
    std::abort();
  }
  return 0;
}
