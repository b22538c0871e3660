#pragma once
// Helpers shared by the Windows implementations of the file layer.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "archive/error.h"

namespace kivpak::fs::win {

// UTF-8 to the UTF-16 of the wide Windows calls and back (invalid text
// becomes U+FFFD either way).
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// GetFullPathNameW: the absolute, cleaned form of a path; empty when Windows
// cannot make one (GetLastError tells why).
std::wstring fullPath(const std::wstring& path);

// The UTF-16 form of a path for the wide file calls: absolute, cleaned, and in
// the extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...") so that
// paths longer than MAX_PATH work too.
std::wstring extendedPath(const std::string& utf8);

// "<operation> <path>: <the system's text for code>".
Error systemError(std::string_view operation, const std::string& path, DWORD code);

}  // namespace kivpak::fs::win
