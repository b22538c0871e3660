// Start-up, the main window and the message loop.

#include "wide_text.h"
#include "window.h"
#include "windows_functions.h"

namespace kivpak::ui {

int runApplication() {
  windowsFunctions& w = windows();
  // The calling thread is the window thread for good: COM, the window and the
  // loop stay on it. Whatever CoInitialize says, CoUninitialize pairs with it.
  w.CoInitialize(nullptr);
  w.InitCommonControls();
  const HINSTANCE instance = w.GetModuleHandleW(nullptr);
  const std::wstring className = wide(kClassName);
  const HCURSOR arrow = w.LoadCursorW(nullptr, IDC_ARROW);

  WNDCLASSW windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = wndProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = arrow;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = className.c_str();
  if (w.RegisterClassW(&windowClass) != 0) {
    const std::wstring title = wide(kTitle);
    const HWND window =
        w.CreateWindowExW(0, className.c_str(), title.c_str(), kWindowStyle, kWindowX, kWindowY,
                          kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
    if (window != nullptr) {
      mainWindow = window;
      w.ShowWindow(window, SW_SHOW);
      w.UpdateWindow(window);
      MSG message{};
      while (true) {
        const BOOL got = w.GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
          break;
        }
        w.TranslateMessage(&message);
        w.DispatchMessageW(&message);
      }
    }
  }
  w.CoUninitialize();
  return 0;
}

}  // namespace kivpak::ui
