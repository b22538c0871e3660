#include "fs/short_names_windows.h"

#include <cstdint>
#include <vector>

#include "fs/ntdll_windows.h"

namespace kivpak::fs::win {
namespace {

bool allowedInShortName(wchar_t c) {
  if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')) {
    return true;
  }
  return std::wstring_view(L"!#$%&'()-@^_`{}~").find(c) != std::wstring_view::npos;
}

}  // namespace

bool fitsShortName(std::wstring_view name) {
  const std::size_t dot = name.find(L'.');
  const std::wstring_view base = name.substr(0, dot);
  const std::wstring_view extension =
      dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      (dot != std::wstring_view::npos && extension.empty())) {
    return false;
  }
  for (const std::wstring_view part : {base, extension}) {
    for (const wchar_t c : part) {
      if (!allowedInShortName(c)) {
        return false;
      }
    }
  }
  return true;
}

bool isShortNameOfAnother(HANDLE folder, std::wstring_view name) {
  // A listing of the folder for exactly this name: the file system matches a
  // search name against both the long and the short name of each entry, and
  // the entry found tells its long name. (The name a handle reports,
  // FileNameInfo, is the one it was opened by, which can be the alias
  // itself.)
  UNICODE_STRING self = counted(L"");
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &self, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE listing = nullptr;
  if (!NT_SUCCESS(NtCreateFile(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io,
                               nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                               nullptr, 0))) {
    return false;
  }
  std::vector<std::uint64_t> buffer(512);  // one entry, aligned
  UNICODE_STRING mask = counted(name);
  const NTSTATUS status =
      NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof buffer[0]),
                           FileBothDirectoryInformation, TRUE, &mask, TRUE);
  CloseHandle(listing);
  if (!NT_SUCCESS(status)) {
    return false;
  }
  const auto* entry = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(buffer.data());
  const std::wstring_view found(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
  UNICODE_STRING foundText = counted(found);
  UNICODE_STRING nameText = counted(name);
  return !RtlEqualUnicodeString(&foundText, &nameText, TRUE);
}

}  // namespace kivpak::fs::win
