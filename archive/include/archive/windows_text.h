#pragma once
// Windows only: text to and from the UTF-16 of the wide Windows calls, with
// the same conversion the file layer uses for paths.

#include <string>
#include <string_view>

namespace kivpak::win {

// UTF-8 to UTF-16 and back; invalid text becomes U+FFFD either way.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace kivpak::win
