#include "archive/entry_name.h"

#include <algorithm>
#include <array>

#include "archive/messages.h"
#include "archive/text.h"

namespace kivpak {
namespace {

// What a byte of a segment can break: the seven characters Windows file names
// cannot hold, or the controls. Bytes below 32 only ever stand for the ASCII
// controls in UTF-8 (every byte of a multi-byte sequence is 0x80 or above), so
// testing bytes is the same as testing decoded characters.
enum byteClass : unsigned char { kPlain, kWindowsForbidden, kControl };

constexpr std::array<byteClass, 256> kByteClasses = [] {
  std::array<byteClass, 256> classes{};
  for (int c = 0; c < 32; ++c) {
    classes[c] = kControl;
  }
  for (const unsigned char c : std::string_view("<>:\"|?*")) {
    classes[c] = kWindowsForbidden;
  }
  return classes;
}();

// Error text of the segment rules, or empty when the segment passes.
std::string_view segmentFault(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") {
    return msg::kUnsafePath;
  }
  bool forbidden = false;
  bool control = false;
  for (const char c : segment) {
    const byteClass k = kByteClasses[static_cast<unsigned char>(c)];
    forbidden = forbidden || k == kWindowsForbidden;
    control = control || k == kControl;
  }
  if (forbidden || segment.back() == '.' || segment.back() == ' ') {
    return msg::kUnsupportedOnWindows;
  }
  if (control) {
    return msg::kControlCharacter;
  }
  if (isReservedDeviceName(segment)) {
    return msg::kReservedName;
  }
  return {};
}

}  // namespace

bool isReservedDeviceName(std::string_view segment) {
  std::size_t length = 0;
  bool ascii = true;
  for (; length < segment.size() && segment[length] != '.'; ++length) {
    ascii = ascii && static_cast<unsigned char>(segment[length]) < 0x80;
  }
  // Windows ignores spaces between a device name and its extension, so
  // "nul .txt" names the device as "nul.txt" does.
  while (length > 0 && segment[length - 1] == ' ') {
    --length;
  }
  // Upper-casing keeps the length of ASCII text, so an ASCII base that is not
  // three or four bytes long cannot name a device.
  if (ascii && length != 3 && length != 4) {
    return false;
  }
  const std::string base = text::toUpper(segment.substr(0, length));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") {
    return true;
  }
  if (!base.starts_with("COM") && !base.starts_with("LPT")) {
    return false;
  }
  // A digit 1 to 9, or one of the superscript digits Windows also accepts.
  const std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
         number == "\u00B2" || number == "\u00B3";
}

Result<std::string> secureEntryName(std::string_view prefix, std::string_view name) {
  // Backslashes count as slashes throughout.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return fail(msg::kInvalidFilename);
  }
  if (prefix == ".") {
    prefix = {};
  }
  if (!prefix.empty() && (prefix.front() == '/' || prefix.front() == '\\')) {
    return fail(msg::kAbsolutePath);
  }
  std::string joined;
  joined.reserve(prefix.size() + 1 + name.size());
  if (!prefix.empty()) {
    joined += prefix;
    joined += '/';
  }
  joined += name;
  std::replace(joined.begin(), joined.end(), '\\', '/');
  if (joined.find('\0') != std::string::npos) {
    return fail(msg::kNulInPath);
  }
  // One pass over the path, a segment at a time from the left.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i < joined.size() && joined[i] != '/') {
      continue;
    }
    const std::string_view fault = segmentFault(std::string_view(joined).substr(start, i - start));
    if (!fault.empty()) {
      return fail(fault, {joined});
    }
    start = i + 1;
  }
  std::replace(joined.begin(), joined.end(), '/', '\\');
  return joined;
}

}  // namespace kivpak
