// Drives the running program's window through one extraction, as a person
// would, for the README's picture: types the two paths, presses "Extract
// Files", waits for the closing message and presses OK; with --close, then
// closes the window. Test-side only.
//
//   drive_window BACKUP DESTINATION [--close]

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

HWND waitForWindow(const wchar_t* className, HWND owner) {
  for (int i = 0; i < 600; ++i) {
    HWND found = nullptr;
    while ((found = FindWindowExW(nullptr, found, className, nullptr)) != nullptr) {
      if (owner == nullptr || (GetWindow(found, GW_OWNER) == owner && IsWindowVisible(found))) {
        return found;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool close = argc == 4 && std::wstring(argv[3]) == L"--close";
  if (argc != 3 && !close) {
    return 2;
  }
  const HWND window = waitForWindow(L"KivpakUtpakkerNative2026", nullptr);
  if (window == nullptr) {
    return 1;
  }
  // The window is found as soon as it exists, while it may still be making
  // its controls: typed text would go nowhere.
  for (int i = 0; i < 600 && !(IsWindowVisible(window) && GetDlgItem(window, 105) != nullptr);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  SendMessageW(GetDlgItem(window, 101), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[1]));
  SendMessageW(GetDlgItem(window, 103), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(105, BN_CLICKED), 0);
  const HWND box = waitForWindow(L"#32770", window);
  if (box == nullptr) {
    return 1;
  }
  // What the box says, so that a run that extracted nothing tells why.
  wchar_t said[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, said, 1024);
  std::fwprintf(stdout, L"%ls\n", said);
  SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  if (close) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return 0;
}
