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
#include "fs/file.h"
#include "root_hints.h"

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

// The data length of a plausible header at offset at: one that looks like a
// header, whose path the rules accept and whose data lies in the file, or
// runs past its end when cutShort allows.
std::optional<std::int64_t> plausibleLength(headerView bytes, std::int64_t at,
                                            std::int64_t fileSize, bool cutShort = false) {
  if (!looksLikeHeader(bytes)) {
    return std::nullopt;
  }
  const memberHeader header(bytes);
  if (!secureEntryName(header.prefix(), header.name()).ok()) {
    return std::nullopt;
  }
  const std::int64_t length = parseNumber(header.sizeField()).value();
  if (!cutShort && at + kHeader + length > fileSize) {
    return std::nullopt;
  }
  return length;
}

bool isEndMarker(headerView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Finds headers in bytes that hold none where one should stand, in one pass
// over the file in large blocks.
class headerSearch {
 public:
  headerSearch(const fs::readOnlyFile& file, std::int64_t fileSize)
      : file_(file), fileSize_(fileSize) {}

  // The offset of the first confirmed plausible header at or after from: its
  // data ends the file, or an end marker or another plausible header follows
  // it, one cut short by the end of the file too, so that the member before a
  // cut is not lost with it. The file's size when there is none.
  Result<std::int64_t> next(std::int64_t from) {
    std::int64_t at = from;
    while (fileSize_ - at >= kHeader) {
      if (at < blockStart_ || at + kHeader > blockEnd()) {
        const Error error = load(at);
        if (error) {
          return error;
        }
        if (blockLength_ < headerSize) {
          return fileSize_;  // the file shrank during the search
        }
      }
      const std::size_t last = blockLength_ - headerSize;
      for (auto i = static_cast<std::size_t>(at - blockStart_); i <= last; ++i) {
        if (!mayBeHeader(block_.data() + i)) {
          continue;
        }
        const std::int64_t candidate = blockStart_ + static_cast<std::int64_t>(i);
        const Result<bool> found = confirmed(candidate, headerView(block_.data() + i, headerSize));
        if (!found.ok()) {
          return found.error();
        }
        if (found.value()) {
          return candidate;
        }
      }
      at = blockStart_ + static_cast<std::int64_t>(last) + 1;
    }
    return fileSize_;
  }

  // True when a walk that reaches offset at may go on there: the file ends
  // there or soon after, or an end marker or a header whose text fields hold
  // stands there, its numbers damaged or not. Guards a size read from a
  // header that is not wholly sound.
  Result<bool> walkGoesOn(std::int64_t at) {
    if (fileSize_ - at < kHeader) {
      return true;
    }
    const Result<std::optional<headerView>> bytes = headerAt(at);
    if (!bytes.ok()) {
      return bytes.error();
    }
    const std::optional<headerView>& view = bytes.value();
    return view && (isEndMarker(*view) || textFieldsHold(*view));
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

  Result<bool> confirmed(std::int64_t at, headerView bytes) {
    const std::optional<std::int64_t> length = plausibleLength(bytes, at, fileSize_);
    if (!length) {
      return false;
    }
    const std::int64_t next = at + kHeader + *length;
    if (next == fileSize_) {
      return true;
    }
    if (fileSize_ - next < kHeader) {
      return false;
    }
    const Result<std::optional<headerView>> follower = headerAt(next);
    if (!follower.ok()) {
      return follower.error();
    }
    const std::optional<headerView>& view = follower.value();
    return view && (isEndMarker(*view) || plausibleLength(*view, next, fileSize_, true));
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
  bool hintsFound = false;
  const auto report = [&](std::int64_t offset, std::int64_t length, std::string reason,
                          std::string name, bool lost) {
    result.damageBeforeHints = result.damageBeforeHints || !hintsFound;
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
      // A header that is not wholly sound: its size is trusted only when the
      // walk lands on something like a header after its data.
      const Result<bool> goesOn = search.walkGoesOn(end);
      if (!goesOn.ok()) {
        return goesOn.error();
      }
      sizeHolds = goesOn.value();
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
        hintsFound = true;
        if (entry.length <= kMaxPackageJsonSize) {
          readHints(file, entry, info);
        }
      }
      if (!mtime.ok()) {
        report(position, kHeader, std::string(msg::kTimeDamaged), entry.name, false);
      }
      position = end;
      continue;
    }

    // The walk has lost its place: the member here, when its path is known,
    // is lost, and the bytes up to the next header found are damaged.
    const Result<std::int64_t> found = search.next(position + 1);
    if (!found.ok()) {
      return found.error();
    }
    std::int64_t damagedFrom = position;
    if (path.ok()) {
      damagedFrom = std::min(position + kHeader, found.value());
      report(position, damagedFrom - position, std::string(msg::kSizeDamaged), path.value(), true);
      if (found.value() > damagedFrom) {
        result.unsure.push_back(archiveEntry{path.value(), damagedFrom, found.value() - damagedFrom,
                                             mtime.ok() ? mtime.value() : 0,
                                             std::string(header.checksum())});
      }
    }
    if (found.value() > damagedFrom) {
      report(damagedFrom, found.value() - damagedFrom, std::string(msg::kNoHeader), {}, false);
    }
    position = found.value();
  }
  return result;
}

}  // namespace kivpak
