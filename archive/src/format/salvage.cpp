#include "archive/salvage.h"

#include <algorithm>
#include <array>
#include <optional>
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

constexpr auto kHeader = static_cast<std::int64_t>(headerSize);
// The search reads the file this much at a time.
constexpr std::int64_t kSearchBlock = std::int64_t{4} << 20;

using headerView = std::span<const char, headerSize>;

// The path of a member the path rules refuse, joined as stored.
std::string storedPath(std::string_view prefix, std::string_view name) {
  if (prefix.empty() || prefix == ".") {
    return std::string(name);
  }
  std::string path(prefix);
  path += '\\';
  path += name;
  return path;
}

// The bytes a size or mtime field can hold: digits, NUL and white space,
// which may be any byte of a multi-byte character. Printable ASCII otherwise
// rules a position out at once, and so does most of any text.
constexpr std::array<bool, 256> kNumberBytes = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = (c >= '0' && c <= '9') || c <= ' ' || c >= 0x7F;
  }
  return table;
}();

// The cheap test that rules out most positions of a search.
bool mayBeHeader(const char* bytes) {
  if (bytes[0] == '\0') {
    return false;
  }
  for (std::size_t i = memberHeader::kSizeOffset; i < memberHeader::kPrefixOffset; ++i) {
    if (!kNumberBytes[static_cast<unsigned char>(bytes[i])]) {
      return false;
    }
  }
  return true;
}

// Name and prefix are text followed only by padding, the name not empty.
bool textFieldsHold(headerView bytes) {
  const memberHeader header(bytes);
  const std::string_view name = header.name();
  return !name.empty() && name.find('\0') == std::string_view::npos &&
         header.prefix().find('\0') == std::string_view::npos;
}

// The text fields hold and both numbers parse; the path rules and the data's
// length are not looked at.
bool looksLikeHeader(headerView bytes) {
  if (!mayBeHeader(bytes.data()) || !textFieldsHold(bytes)) {
    return false;
  }
  const memberHeader header(bytes);
  return parseNumber(header.sizeField()).ok() && parseNumber(header.mtimeField()).ok();
}

// The data length of a plausible header: one that looks like a header and
// whose path the rules accept.
std::optional<std::int64_t> plausibleLength(headerView bytes) {
  if (!looksLikeHeader(bytes)) {
    return std::nullopt;
  }
  const memberHeader header(bytes);
  if (!secureEntryName(header.prefix(), header.name()).ok()) {
    return std::nullopt;
  }
  return parseNumber(header.sizeField()).value();
}

// What a search stopped at.
enum class landing { header, endMarker, none };

// A header after a member's data that backs the size which led there: an
// end marker (by its name alone, as the scan takes it), or a header the walk
// can take a size from: its name text, its size a number. Its time and
// folder may hold anything; the walk judges them when it gets there. A
// header read a few bytes early or late rarely passes: its size field then
// holds padding before or after the digits.
bool backsSize(headerView bytes) {
  const memberHeader header(bytes);
  const std::string_view name = header.name();
  return name.empty() ||
         (name.find('\0') == std::string_view::npos && parseNumber(header.sizeField()).ok());
}

// What a search found: a confirmed header or an end marker, and where.
struct searchHit {
  std::int64_t offset;
  landing what;
};

// Finds headers in bytes that hold none where one should stand, in one pass
// over the file in large blocks.
class headerSearch {
 public:
  headerSearch(const fs::readOnlyFile& file, std::int64_t fileSize)
      : file_(file), fileSize_(fileSize) {}

  // The first confirmed plausible header at or after from (see sizeBacked),
  // or, when endMarkers, the first run of NULs a header long, whichever
  // comes first; none at the file's size when there is neither. Member data
  // may end in NULs (a gzip trailer often does), so the end marker is the
  // last header's worth of its run.
  Result<searchHit> next(std::int64_t from, bool endMarkers) {
    std::int64_t at = from;
    std::int64_t nulsTo = from;  // the bytes from the position looked at up to here are NUL
    std::optional<std::int64_t> marker;
    while (fileSize_ - at >= kHeader) {
      if (at < blockStart_ || at + kHeader > blockEnd()) {
        const Error error = load(at);
        if (error) {
          return error;
        }
        if (blockLength_ < headerSize) {
          break;  // the file shrank during the search
        }
      }
      const std::size_t last = blockLength_ - headerSize;
      for (auto i = static_cast<std::size_t>(at - blockStart_); i <= last; ++i) {
        const std::int64_t candidate = blockStart_ + static_cast<std::int64_t>(i);
        if (endMarkers) {
          // Each byte is looked at once here, whatever the runs of NULs.
          nulsTo = std::max(nulsTo, candidate);
          while (nulsTo < candidate + kHeader &&
                 block_[static_cast<std::size_t>(nulsTo - blockStart_)] == '\0') {
            ++nulsTo;
          }
          if (nulsTo == candidate + kHeader) {
            marker = candidate;
            continue;
          }
          if (marker) {
            return searchHit{*marker, landing::endMarker};
          }
        }
        if (!mayBeHeader(block_.data() + i)) {
          continue;
        }
        const Result<bool> found = confirmed(candidate, headerView(block_.data() + i, headerSize));
        if (!found.ok()) {
          return found.error();
        }
        if (found.value()) {
          return searchHit{candidate, landing::header};
        }
      }
      at = blockStart_ + static_cast<std::int64_t>(last) + 1;
    }
    if (marker) {
      return searchHit{*marker, landing::endMarker};
    }
    return searchHit{fileSize_, landing::none};
  }

  // The one rule for a size read from a header that is not wholly sound, and
  // for a header found by search: its data, ending at offset end, ends the
  // file or is followed by a header that backsSize. Not by a header cut
  // short: the tail of an end marker would then confirm whatever text lies
  // just before it.
  Result<bool> sizeBacked(std::int64_t end) {
    if (end == fileSize_) {
      return true;
    }
    if (fileSize_ - end < kHeader) {
      return false;
    }
    const Result<std::optional<headerView>> bytes = headerAt(end);
    if (!bytes.ok()) {
      return bytes.error();
    }
    const std::optional<headerView>& view = bytes.value();
    return view && backsSize(*view);
  }

 private:
  std::int64_t blockEnd() const { return blockStart_ + static_cast<std::int64_t>(blockLength_); }

  Error load(std::int64_t at) {
    if (block_.empty()) {
      block_.resize(static_cast<std::size_t>(std::min(kSearchBlock, fileSize_)));
    }
    const auto want = static_cast<std::size_t>(
        std::min(static_cast<std::int64_t>(block_.size()), fileSize_ - at));
    const Result<std::size_t> read = file_.readAt(at, std::span(block_.data(), want));
    if (!read.ok()) {
      return read.error();
    }
    blockStart_ = at;
    blockLength_ = read.value();
    return {};
  }

  // The header bytes at offset at, from the block when it holds them; nothing
  // when the file ended first.
  Result<std::optional<headerView>> headerAt(std::int64_t at) {
    if (at >= blockStart_ && at + kHeader <= blockEnd()) {
      return std::optional(
          headerView(block_.data() + static_cast<std::size_t>(at - blockStart_), headerSize));
    }
    const Result<std::size_t> read = file_.readAt(at, follower_);
    if (!read.ok()) {
      return read.error();
    }
    if (read.value() != headerSize) {
      return std::optional<headerView>();
    }
    return std::optional(headerView(follower_));
  }

  // A plausible header whose size is backed by what follows its data.
  Result<bool> confirmed(std::int64_t at, headerView bytes) {
    const std::optional<std::int64_t> length = plausibleLength(bytes);
    if (!length) {
      return false;
    }
    return sizeBacked(at + kHeader + *length);
  }

  const fs::readOnlyFile& file_;
  std::int64_t fileSize_;
  std::vector<char> block_;
  std::int64_t blockStart_ = 0;
  std::size_t blockLength_ = 0;
  std::array<char, headerSize> follower_{};
};

}  // namespace

Result<salvageResult> salvageArchive(const backupFile& backup) {
  const fs::readOnlyFile& file = backup.file();
  const Result<std::int64_t> measured = file.size();
  if (!measured.ok()) {
    return measured.error();
  }
  const std::int64_t fileSize = measured.value();

  salvageResult result;
  archiveInfo& info = result.info;
  info.totalSize = fileSize;
  bool hintsFound = false;  // a root package.json that parses was read
  const auto report = [&](std::int64_t offset, std::int64_t length, std::string reason,
                          std::string name, bool lost) {
    result.compressionUnknown = result.compressionUnknown || !hintsFound;
    const bool named = !name.empty();
    result.damages.push_back(
        damage{offset, length, std::move(reason), std::move(name), lost && named});
  };
  const auto cutShort = [](std::string_view format, std::int64_t present, std::int64_t whole) {
    return fill(format, {std::to_string(present), std::to_string(whole)});
  };

  headerSearch search(file, fileSize);
  std::array<char, headerSize> buffer;
  std::int64_t position = 0;
  while (position < fileSize) {
    std::int64_t present = fileSize - position;
    if (present >= kHeader) {
      const Result<std::size_t> read = file.readAt(position, buffer);
      if (!read.ok()) {
        return read.error();
      }
      present = static_cast<std::int64_t>(read.value());  // less when the file shrank
    }
    if (present < kHeader) {
      report(position, present, cutShort(msg::kHeaderCutShort, present, kHeader), {}, false);
      break;
    }
    const memberHeader header(buffer);
    const std::string_view name = header.name();
    if (name.empty()) {
      break;  // the end marker
    }
    const Result<std::int64_t> size = parseNumber(header.sizeField());
    const Result<std::int64_t> mtime = parseNumber(header.mtimeField());
    Result<std::string> path = secureEntryName(header.prefix(), name);
    const std::int64_t end = size.ok() ? position + kHeader + size.value() : fileSize + 1;

    if (size.ok() && end > fileSize && looksLikeHeader(buffer)) {
      report(position, fileSize - position,
             cutShort(msg::kDataCutShort, fileSize - position - kHeader, size.value()),
             path.ok() ? path.value() : storedPath(header.prefix(), name), true);
      break;
    }
    bool sizeHolds = end <= fileSize;
    if (sizeHolds && !(mtime.ok() && path.ok())) {
      const Result<bool> backed = search.sizeBacked(end);
      if (!backed.ok()) {
        return backed.error();
      }
      sizeHolds = backed.value();
    }
    if (sizeHolds) {
      if (!path.ok()) {
        report(position, end - position, path.error().message(), storedPath(header.prefix(), name),
               true);
        position = end;
        continue;
      }
      archiveEntry& entry = info.entries.emplace_back(
          archiveEntry{std::move(path).value(), position + kHeader, size.value(),
                       mtime.ok() ? mtime.value() : 0, std::string(header.checksum())});
      info.bytes += entry.length;
      if (isRootPackageJson(entry.name)) {
        // One that does not parse may be damaged itself: its size one short
        // still reads as a number.
        hintsFound = entry.length <= kMaxPackageJsonSize && readHints(file, entry, info);
      }
      if (!mtime.ok()) {
        report(position, kHeader, std::string(msg::kTimeDamaged), entry.name, false);
      }
      position = end;
      continue;
    }

    // The walk has lost its place: the member here, when its path is known,
    // is lost, and the bytes up to the next header found are damaged.
    const Result<searchHit> hit = search.next(position + 1, true);
    if (!hit.ok()) {
      return hit.error();
    }
    const std::int64_t found = hit.value().offset;
    std::int64_t damagedFrom = position;
    if (path.ok()) {
      damagedFrom = std::min(position + kHeader, found);
      report(position, damagedFrom - position, std::string(msg::kSizeDamaged), path.value(), true);
      if (found > damagedFrom) {
        result.unsure.push_back(archiveEntry{path.value(), damagedFrom, found - damagedFrom,
                                             mtime.ok() ? mtime.value() : 0,
                                             std::string(header.checksum())});
      }
    }
    if (found > damagedFrom) {
      report(damagedFrom, found - damagedFrom, std::string(msg::kNoHeader), {}, false);
    }
    if (hit.value().what == landing::endMarker) {
      // Nothing after an end marker is read, but members there are not
      // passed over without a word.
      const std::int64_t after = found + kHeader;
      const Result<searchHit> beyond = search.next(after, false);
      if (!beyond.ok()) {
        return beyond.error();
      }
      if (beyond.value().what == landing::header) {
        report(after, fileSize - after, std::string(msg::kAfterEndMarker), {}, false);
      }
      break;
    }
    position = found;
  }
  return result;
}

}  // namespace kivpak
