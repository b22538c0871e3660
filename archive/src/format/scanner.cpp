#include "archive/scanner.h"

#include <algorithm>
#include <span>
#include <vector>

#include "archive/entry_name.h"
#include "archive/header.h"
#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/text.h"
#include "format/root_hints.h"
#include "fs/file.h"

namespace kivpak {
namespace {

constexpr std::int64_t kReservedEntries = std::int64_t{1} << 17;  // about 11 MiB of entries

// After a small member, headers are read this many bytes at a time: the
// headers of small members and the members between them come in one read
// instead of one each. After a large one, the header alone is read: the
// members between would be read for nothing.
constexpr std::size_t kScanWindow = 64 << 10;

}  // namespace

Result<archiveInfo> analyzeArchive(const std::string& path) {
  const Result<backupFile> opened = backupFile::open(path);
  if (!opened.ok()) {
    return opened.error();
  }
  return analyzeArchive(opened.value());
}

Result<archiveInfo> analyzeArchive(const backupFile& backup) {
  const fs::readOnlyFile& file = backup.file();
  const Result<std::int64_t> measured = file.size();
  if (!measured.ok()) {
    return measured.error();
  }
  const std::int64_t fileSize = measured.value();
  constexpr auto kHeader = static_cast<std::int64_t>(headerSize);
  if (fileSize < kHeader) {
    return fail(msg::kTooSmall);
  }

  archiveInfo info;
  info.totalSize = fileSize;
  // Room up front for as many entries as the file can hold, up to a bound:
  // growing a long list by moving it again and again costs as much as the
  // scan's own work. Larger lists still grow as usual.
  info.entries.reserve(
      static_cast<std::size_t>(std::min<std::int64_t>(fileSize / kHeader, kReservedEntries)));
  std::vector<char> window(static_cast<std::size_t>(
      std::min<std::int64_t>(fileSize, static_cast<std::int64_t>(kScanWindow))));
  std::int64_t windowAt = 0;  // the window holds the bytes from here
  std::size_t windowHeld = 0;
  bool afterSmall = true;
  std::int64_t position = 0;
  while (position < fileSize) {
    if (fileSize - position < kHeader) {
      return fail(msg::kIncompleteHeader, {std::to_string(position)});
    }
    if (position < windowAt ||
        position + kHeader > windowAt + static_cast<std::int64_t>(windowHeld)) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
          fileSize - position, static_cast<std::int64_t>(afterSmall ? window.size() : headerSize)));
      const Result<std::size_t> read = file.readAt(position, std::span<char>(window.data(), want));
      if (!read.ok()) {
        return read.error();
      }
      windowAt = position;
      windowHeld = read.value();
      if (windowHeld < headerSize) {
        return fail(msg::kIncompleteHeader,
                    {std::to_string(position)});  // the file shrank during the scan
      }
    }
    const memberHeader header(
        std::span<const char, headerSize>(window.data() + (position - windowAt), headerSize));
    const std::string_view name = header.name();
    if (name.empty()) {
      break;  // the end marker
    }
    const Result<std::int64_t> size = parseNumber(header.sizeField());
    if (!size.ok()) {
      return fail(msg::kInvalidSize, {std::to_string(position)});
    }
    const Result<std::int64_t> mtime = parseNumber(header.mtimeField());
    if (!mtime.ok()) {
      return fail(msg::kInvalidTimestamp, {std::to_string(position)});
    }
    Result<std::string> entryName = secureEntryName(header.prefix(), name);
    if (!entryName.ok()) {
      return entryName.error();
    }
    // Sizes have at most 14 digits, so the sum cannot overflow.
    if (position + kHeader + size.value() > fileSize) {
      return fail(msg::kIncompleteBackup, {entryName.value()});
    }
    archiveEntry& entry = info.entries.emplace_back(
        archiveEntry{std::move(entryName).value(), position + kHeader, size.value(), mtime.value(),
                     std::string(header.checksum())});
    info.bytes += entry.length;
    if (entry.length <= kMaxPackageJsonSize && isRootPackageJson(entry.name)) {
      readHints(file, entry, info);
    }
    afterSmall = entry.length < static_cast<std::int64_t>(kScanWindow / 2);
    position += kHeader + entry.length;
  }
  if (info.entries.empty()) {
    return fail(msg::kNoFiles);
  }
  return info;
}

}  // namespace kivpak
