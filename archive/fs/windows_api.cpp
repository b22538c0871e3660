/*
 * Carries text, paths and error codes between the core's UTF-8 and the wide Windows calls.
 * extendedPath builds on wide and fullPath; systemError gets its code from the caller, since later
 * calls may overwrite GetLastError.
 */
#include "fs/windows_api.h"

#include <vector>

#include "archive/text.h"

namespace kivpak::fs::win {

std::wstring wide(std::string_view utf8) {
  const std::u16string u = text::toUtf16(utf8);
  return {u.begin(), u.end()};
}

std::string narrow(std::wstring_view utf16) {
  return text::fromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::wstring fullPath(const std::wstring& path) {
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) {
    return {};
  }
  std::vector<wchar_t> full(need);
  const DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  // The first call counts the terminating null, the second does not: for "C:\a" need is 5 and got
  // 4. A got of need or more means the path grew between the calls, so the buffer holds no usable
  // result.
  if (got == 0 || got >= need) {
    return {};
  }
  return {full.data(), got};
}

std::wstring extendedPath(const std::string& utf8) {
  std::wstring path = wide(utf8);
  if (path.starts_with(LR"(\\?\)")) {
    return path;
  }
  // The full path is absolute and cleaned of "." and "..", which the extended
  // form would otherwise take literally.
  const std::wstring absolute = fullPath(path);
  if (absolute.empty()) {
    return path;  // the file call that follows reports the error
  }
  // Tested before the UNC case, because these prefixes begin with two backslashes as well.
  if (absolute.starts_with(LR"(\\.\)") || absolute.starts_with(LR"(\\?\)")) {
    return absolute;  // a device path is used as given
  }
  if (absolute.starts_with(LR"(\\)")) {
    // Drops the two leading backslashes: "\\server\share" becomes "\\?\UNC\server\share".
    return LR"(\\?\UNC\)" + absolute.substr(2);
  }
  return LR"(\\?\)" + absolute;
}

Error systemError(std::string_view operation, const std::string& path, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string reason;
  if (n != 0 && buffer != nullptr) {
    reason = narrow(std::wstring_view(buffer, n));
    // System messages usually end in a full stop and a line break, which would spoil a one-line
    // error.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
  }
  LocalFree(buffer);
  if (reason.empty()) {
    reason = "Windows error " + std::to_string(code);
  }
  return fail("%s %s: %s", {operation, path, reason});
}

}  // namespace kivpak::fs::win
