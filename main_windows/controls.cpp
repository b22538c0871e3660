// The fourteen controls of the main window and the helpers every other part
// of the window uses.

#include <array>

#include "wide_text.h"
#include "window.h"
#include "windows_functions.h"

namespace kivpak::ui {
namespace {

constexpr DWORD kStatic = 0;                 // SS_LEFT
constexpr DWORD kEdit = 0x00810080;          // WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL
constexpr DWORD kButton = 0x00010000;        // WS_TABSTOP
constexpr DWORD kProgress = 0;               // segmented bar
constexpr DWORD kChildVisible = 0x50000000;  // WS_CHILD | WS_VISIBLE

// One line of the layout table. The views point at string literals, and handle points at one of
// the window's global handles, so createControls can fill that global while it walks the table.
struct controlRow {
  std::string_view className;
  std::string_view text;
  DWORD style;
  int x, y, width, height, id;
  HWND* handle;  // where the handle is kept, or null
};

}  // namespace

// Runs while WM_CREATE is handled, after mainWindow has been set, because createControl makes
// every control a child of that window.
void createControls() {
  const std::array<controlRow, 11> rows{{
      {"STATIC", "Kivpak Extractor", kStatic, 28, 24, 655, 33, 0, nullptr},
      {"STATIC", "Extract WordPress backups directly to a folder \u2014 no installation needed.",
       kStatic, 30, 61, 660, 26, 0, nullptr},
      {"STATIC", "1. Select .kivpak backup", kStatic, 30, 103, 360, 23, 0, nullptr},
      {"EDIT", "", kEdit, 30, 128, 547, 29, idSourceEdit, &sourceEdit},
      {"BUTTON", "Browse", kButton, 589, 128, 104, 29, idBrowse, nullptr},
      {"STATIC", "2. Choose destination folder", kStatic, 30, 178, 360, 23, 0, nullptr},
      {"EDIT", "", kEdit, 30, 203, 547, 29, idDestEdit, &destEdit},
      {"BUTTON", "Choose Folder", kButton, 589, 203, 104, 29, idChooseFolder, nullptr},
      {"BUTTON", "Extract Files", kButton, 30, 264, 169, 38, idExtract, &extractButton},
      {"BUTTON", "Cancel", kButton, 209, 264, 106, 38, idCancel, &cancelButton},
      {"BUTTON", "Open Folder", kButton, 327, 264, 149, 38, idOpenFolder, &openFolderButton},
  }};
  for (const controlRow& row : rows) {
    const HWND handle = createControl(row.className, row.text, row.style, row.x, row.y, row.width,
                                      row.height, row.id);
    // Only controls that are changed or read later keep their handle; Browse and Choose Folder are
    // known by their identifier in WM_COMMAND alone.
    if (row.handle != nullptr) {
      *row.handle = handle;
    }
  }
  // The window starts idle, with no job to cancel and no result to open. beginExtract and
  // onFinished switch these two buttons afterwards.
  windows().EnableWindow(cancelButton, FALSE);
  windows().EnableWindow(openFolderButton, FALSE);
  // The progress class comes from the common controls library, so InitCommonControls has to run
  // before the window is created, as runApplication does.
  progressBar = createControl("msctls_progress32", "", kProgress, 30, 333, 663, 21, 0);
  // With a range of 0 to 100 a percentage is the bar's position as it stands: 37 percent is sent
  // as position 37.
  windows().SendMessageW(progressBar, PBM_SETRANGE32, 0, 100);
  statusLabel =
      createControl("STATIC", "Choose a backup file to get started.", kStatic, 30, 367, 660, 27, 0);
  detailLabel = createControl(
      "STATIC", "Supports standard .kivpak archives. Encrypted archives are not supported.",
      kStatic, 30, 395, 660, 27, 0);
}

// For a child window the menu argument carries the control's identifier, which Windows hands back
// in the low word of WM_COMMAND's wParam. The labels and the bar pass 0, which command ignores.
HWND createControl(std::string_view className, std::string_view text, DWORD style, int x, int y,
                   int width, int height, int id) {
  const HINSTANCE instance = windows().GetModuleHandleW(nullptr);
  const std::wstring wideClass = wide(className);
  const std::wstring wideText = wide(text);
  const HWND control = windows().CreateWindowExW(
      0, wideClass.c_str(), wideText.c_str(), style | kChildVisible, x, y, width, height,
      mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  // A stock font belongs to the system and needs no deletion. The final 1 asks the control to
  // redraw itself with it.
  const HGDIOBJ font = windows().GetStockObject(DEFAULT_GUI_FONT);
  windows().SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  return control;
}

// On an edit field this sends EN_CHANGE to the main window before it returns, which is why callers
// that fill destEdit raise settingDest first.
void setText(HWND window, std::string_view text) {
  const std::wstring wideText = wide(text);
  windows().SetWindowTextW(window, wideText.c_str());
}

// The size includes the final NUL, so at most 32767 units are read. An empty field leaves the
// buffer zeroed, and narrow then gives an empty string.
std::string getText(HWND window) {
  std::wstring buffer(kTextBufferUnits, L'\0');
  windows().GetWindowTextW(window, buffer.data(), kTextBufferUnits);
  return narrow(buffer);
}

// The box runs its own message loop until it is answered, so wndProc can be entered again
// meanwhile, for example with msgFinished. State has to be consistent before this is called.
INT_PTR alert(std::string_view text, UINT flags) {
  const std::wstring wideText = wide(text);
  const std::wstring caption = wide(kCaption);
  return windows().MessageBoxW(mainWindow, wideText.c_str(), caption.c_str(), flags);
}

}  // namespace kivpak::ui
