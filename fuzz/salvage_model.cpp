/*
 * Steps through a backup from header to header and sorts its members into kept, lost and unsure.
 * Where a header's time and path hold, or what follows its data bears out its size, the walk jumps
 * over the data to the next header. A header that fails this, unless its data is merely cut short,
 * starts a byte-by-byte search for one that proves itself or for a run of NULs. The NULs are
 * counted once up front, so that the search can test for such a run at each offset in constant
 * time.
 */
#include "salvage_model.h"

#include <array>

#include "archive/entry_name.h"
#include "archive/header.h"

namespace kivpak::fuzz {
namespace {

using layout = memberHeader;
// Signed, so that a difference such as size_ - end can fall below zero in a comparison instead of
// wrapping round.
constexpr auto kHeader = static_cast<std::int64_t>(headerSize);

// Unicode's White_Space characters in UTF-8, which a number may carry at
// either end.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view withoutPadding(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) {
    s.remove_suffix(1);
  }
  return s;
}

// Trailing NULs, then white space at both ends, then only digits; nothing
// left is 0.
std::optional<std::int64_t> number(std::string_view field) {
  while (!field.empty() && field.back() == '\0') {
    field.remove_suffix(1);
  }
  // Repeats until a pass cuts nothing, as one cut can bare a character listed earlier: of " \t5"
  // the first pass takes the blank, the second the tab.
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string_view space : kSpaces) {
      if (field.starts_with(space)) {
        field.remove_prefix(space.size());
        cut = true;
      }
      if (field.ends_with(space)) {
        field.remove_suffix(space.size());
        cut = true;
      }
    }
  }
  std::int64_t value = 0;
  for (const char c : field) {
    // A NUL can still be here: "12\0 " ends in a space, so the first loop leaves its NUL, and the
    // field is no number.
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

struct fields {
  std::string_view name, prefix;
  std::optional<std::int64_t> size, mtime;
};

fields fieldsOf(std::string_view header) {
  std::string_view prefix = header.substr(layout::kPrefixOffset, layout::kPrefixWidth);
  const std::string_view tail = prefix.substr(prefix.size() - layout::kChecksumWidth);
  // The prefix's last bytes are taken as a checksum when each is a hex digit; otherwise they stay
  // part of the path.
  if (tail.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    prefix.remove_suffix(layout::kChecksumWidth);
  }
  return {withoutPadding(header.substr(layout::kNameOffset, layout::kNameWidth)),
          withoutPadding(prefix), number(header.substr(layout::kSizeOffset, layout::kSizeWidth)),
          number(header.substr(layout::kMtimeOffset, layout::kMtimeWidth))};
}

std::string storedPath(const fields& f) {
  if (f.prefix.empty() || f.prefix == ".") {
    return std::string(f.name);
  }
  return std::string(f.prefix) + "\\" + std::string(f.name);
}

enum class stop { header, endMarker, none };

class walker {
 public:
  explicit walker(std::string_view file) : file_(file), size_(std::ssize(file)), nuls_(1, 0) {
    for (const char c : file) {
      nuls_.push_back(nuls_.back() + (c == '\0' ? 1 : 0));
    }
  }

  modelWalk run() {
    modelWalk out;
    std::int64_t at = 0;
    while (size_ - at >= kHeader) {
      const fields f = fieldsOf(file_.substr(static_cast<std::size_t>(at), headerSize));
      if (f.name.empty()) {
        break;  // an end marker
      }
      const Result<std::string> path = secureEntryName(f.prefix, f.name);
      const std::string shown = path.ok() ? path.value() : storedPath(f);
      // A size that is no number puts the end past the file, so end <= size_ below also proves
      // that f.size may be dereferenced.
      const std::int64_t end = f.size ? at + kHeader + *f.size : size_ + 1;
      if (f.size && end > size_ && textHolds(f) && f.mtime) {
        out.lost.push_back({shown, at});  // cut short by the end of the file
        break;
      }
      // A readable time and an accepted path are enough; if either fails, the bytes after the data
      // must back the size. A member kept without a readable time gets 0.
      if (end <= size_ && ((f.mtime && path.ok()) || backed(end))) {
        if (path.ok()) {
          out.kept.push_back({path.value(), at + kHeader, *f.size, f.mtime.value_or(0)});
        } else {
          out.lost.push_back({shown, at});
        }
        at = end;
        continue;
      }
      const auto [found, what] = search(at + 1, true);
      if (path.ok()) {
        out.lost.push_back({path.value(), at});
        // Found at its header's end or sooner, the next stop leaves no data to offer, so the
        // member is only lost.
        if (found > at + kHeader) {
          out.unsure.push_back(
              {path.value(), at + kHeader, found - at - kHeader, f.mtime.value_or(0)});
        }
      }
      if (what == stop::endMarker) {
        // Further NULs do not stop this search. The offset given is the marker's end, not that of
        // the header found behind it.
        if (search(found + kHeader, false).second == stop::header) {
          out.afterEndMarker = found + kHeader;
        }
        break;
      }
      at = found;
    }
    return out;
  }

 private:
  bool allNul(std::int64_t at) const { return nuls_[at + kHeader] - nuls_[at] == kHeader; }

  static bool textHolds(const fields& f) {
    return !f.name.empty() && f.name.find('\0') == std::string_view::npos &&
           f.prefix.find('\0') == std::string_view::npos;
  }

  // A size is believed where its data ends the file, or an end marker or a
  // header follows it whose name is free of NULs and whose size is a number.
  bool backed(std::int64_t end) const {
    if (end == size_) {
      return true;
    }
    if (size_ - end < kHeader) {
      return false;
    }
    const fields f = fieldsOf(file_.substr(static_cast<std::size_t>(end), headerSize));
    return f.name.empty() || (f.name.find('\0') == std::string_view::npos && f.size);
  }

  // Stricter than run(), since the search tries arbitrary offsets, where file data can look like a
  // header: every field must hold and the size be backed too.
  bool confirmed(std::int64_t at) const {
    const std::string_view header = file_.substr(static_cast<std::size_t>(at), headerSize);
    // Cheap refusals first: most positions fail one of these.
    const std::string_view name = withoutPadding(header.substr(0, layout::kNameWidth));
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        !number(header.substr(layout::kSizeOffset, layout::kSizeWidth))) {
      return false;
    }
    const fields f = fieldsOf(header);
    return f.size && f.mtime && textHolds(f) && secureEntryName(f.prefix, f.name).ok() &&
           backed(at + kHeader + *f.size);
  }

  // The first confirmed header, or the last header's worth of the first run
  // of NULs at least that long.
  std::pair<std::int64_t, stop> search(std::int64_t from, bool endMarkers) const {
    for (std::int64_t at = from; at + kHeader <= size_; ++at) {
      if (endMarkers && allNul(at)) {
        // Moves to the run's end, so that earlier NULs count as member data: with kHeader + 10
        // NULs from offset 1000, the marker is at 1010.
        while (at + 1 + kHeader <= size_ && allNul(at + 1)) {
          ++at;
        }
        return {at, stop::endMarker};
      }
      if (confirmed(at)) {
        return {at, stop::header};
      }
    }
    return {size_, stop::none};
  }

  std::string_view file_;
  std::int64_t size_;
  std::vector<std::int64_t> nuls_;  // NUL bytes before each offset
};

}  // namespace

modelWalk walkModel(std::string_view file) {
  return walker(file).run();
}

}  // namespace kivpak::fuzz
