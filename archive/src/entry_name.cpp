#include "archive/entry_name.h"

#include <algorithm>

#include "archive/messages.h"
#include "archive/text.h"

namespace kivpak {
namespace {

constexpr std::string_view kWindowsForbidden = "<>:\"|?*";

std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Error text of the segment rules, or empty when the segment passes.
std::string_view segmentFault(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return msg::kUnsafePath;
  }
  if (segment.find_first_of(kWindowsForbidden) != std::string_view::npos ||
      segment.back() == '.' || segment.back() == ' ') {
    return msg::kUnsupportedOnWindows;
  }
  // Bytes below 32 only ever stand for the ASCII controls in UTF-8 (every byte
  // of a multi-byte sequence is 0x80 or above), so testing bytes is the same as
  // testing decoded characters.
  if (std::any_of(segment.begin(), segment.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32; })) {
    return msg::kControlCharacter;
  }
  if (isReservedDeviceName(segment)) {
    return msg::kReservedName;
  }
  return {};
}

}  // namespace

bool isReservedDeviceName(std::string_view segment) {
  const std::string base = text::toUpper(segment.substr(0, segment.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

Result<std::string> secureEntryName(std::string_view rawPrefix, std::string_view rawName) {
  std::string prefix = slashed(rawPrefix);
  const std::string name = slashed(rawName);
  if (name.empty() || name.find('/') != std::string::npos) {
    return fail(msg::kInvalidFilename);
  }
  if (prefix == ".") {
    prefix.clear();
  }
  if (!prefix.empty() && prefix.front() == '/') {
    return fail(msg::kAbsolutePath);
  }
  std::string joined = prefix.empty() ? name : prefix + '/' + name;
  if (joined.find('\0') != std::string::npos) {
    return fail(msg::kNulInPath);
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(joined.find('/', start), joined.size());
    const std::string_view fault = segmentFault(std::string_view(joined).substr(start, end - start));
    if (!fault.empty()) {
      return fail(fault, {joined});
    }
    if (end == joined.size()) {
      break;
    }
    start = end + 1;
  }
  std::replace(joined.begin(), joined.end(), '/', '\\');
  return joined;
}

}  // namespace kivpak
