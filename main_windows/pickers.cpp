// The standard Windows pickers for the backup file and the destination folder.

#include <cstdio>

#include "dialog_filter/windows_filter.h"
#include "wide_text.h"
#include "window.h"
#include "windows_functions.h"

namespace kivpak::ui {
namespace {

constexpr DWORD kFileFlags = 0x00081800;  // OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST
constexpr UINT kFolderFlags = 0x51;       // BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE

}  // namespace

// An empty result means either that the user cancelled or that the picker failed; a failure has
// already been told here, so the caller just stops.
std::string fileDialog() {
  // The picker reads this buffer as the initial file name before writing to it, so the zero fill
  // also means that no name is proposed.
  std::wstring file(kTextBufferUnits, L'\0');
  const std::u16string filter16 = windowsFilter(
      {"Kivpak backup (*.kivpak;*.kivpak.bin)", "*.kivpak;*.kivpak.bin", "All files (*.*)", "*.*"});
  // Copying by iterators keeps NULs inside the filter, which separate its entries; a copy through
  // c_str() would end at the first.
  const std::wstring filter(filter16.begin(), filter16.end());
  const std::wstring title = wide("Select Elvarin backup");
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = mainWindow;
  request.lpstrFilter = filter.c_str();
  // Counted from 1, so this preselects the backup patterns and not "All files".
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = kTextBufferUnits;
  request.lpstrTitle = title.c_str();
  request.Flags = kFileFlags;
  if (windows().GetOpenFileNameW(&request)) {
    return narrow(file);
  }
  // A cancelled picker also returns FALSE, but with code 0. Any other code is a failure, shown in
  // at least four hex digits: 12290 becomes 0x3002.
  const DWORD code = windows().CommDlgExtendedError();
  if (code != 0) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "Windows could not open the file picker (error code 0x%04lX).\nYou can also "
                  "paste the full file path into the field.",
                  static_cast<unsigned long>(code));
    alert(message, kAlertError);
  }
  return {};
}

// The new dialog style needs COM initialised on this thread, which runApplication does before the
// window exists.
std::string folderDialog() {
  std::wstring displayName(kDisplayNameUnits, L'\0');
  const std::wstring title = wide("Choose an empty folder for the extracted files");
  BROWSEINFOW request{};
  request.hwndOwner = mainWindow;
  request.pidlRoot = nullptr;
  request.pszDisplayName = displayName.data();
  request.lpszTitle = title.c_str();
  request.ulFlags = kFolderFlags;
  const PIDLIST_ABSOLUTE item = windows().SHBrowseForFolderW(&request);
  if (item == nullptr) {
    return {};
  }
  std::wstring path(kTextBufferUnits, L'\0');
  const BOOL found = windows().SHGetPathFromIDListW(item, path.data());
  // The caller owns the returned item list, so it is freed once the path has been read, whether or
  // not that succeeded.
  windows().CoTaskMemFree(item);
  return found ? narrow(path) : std::string();
}

}  // namespace kivpak::ui
