#pragma once
// Text to and from Windows: every string handed over is a NUL-terminated
// UTF-16 copy, every string read back comes from a zero-filled buffer.

#include <string>
#include <string_view>

#include "archive/text.h"

namespace kivpak::ui {

// Units of the buffers that texts and paths are read into.
inline constexpr int kTextBufferUnits = 32768;
// Units of the folder picker's display-name buffer.
inline constexpr int kDisplayNameUnits = 260;

// A NUL-terminated UTF-16 copy (c_str() of the result).
inline std::wstring wide(std::string_view utf8) {
  const std::u16string u = text::toUtf16(utf8);
  return {u.begin(), u.end()};
}

// A buffer's text up to its first NUL, in UTF-8.
inline std::string narrow(const std::wstring& buffer) {
  return text::fromUtf16Buffer(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size()));
}

}  // namespace kivpak::ui
