#pragma once
// Text to and from Windows: every string handed over is a NUL-terminated
// UTF-16 copy, every string read back comes from a zero-filled buffer.

#include <string>
#include <string_view>

#include "archive/windows_text.h"

namespace kivpak::ui {

// Units of the buffers that texts and paths are read into.
inline constexpr int kTextBufferUnits = 32768;
// Units of the folder picker's display-name buffer.
inline constexpr int kDisplayNameUnits = 260;

// A NUL-terminated UTF-16 copy (c_str() of the result).
using win::wide;

// A buffer's text up to its first NUL, in UTF-8.
inline std::string narrow(std::wstring_view buffer) {
  return win::narrow(buffer.substr(0, buffer.find(L'\0')));
}

}  // namespace kivpak::ui
