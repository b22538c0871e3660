/*
 * Runs the application on a second thread with entries of its Windows function table replaced, so
 * that windows, message boxes and shell calls are recorded and the pickers answer from a script.
 * SetUp clears the records and fills the table before it starts the thread, then waits until the
 * window is visible. TearDown closes the window and joins the thread before it resets the table
 * and the program's globals, because all tests in a process share them. Boxes are answered from a
 * separate thread that polls for dialogs, since a modal box holds up the window thread.
 */
#include "window_fixture.h"

#include <mutex>
#include <optional>

#include "job_state.h"

namespace kivpak::ui {

using namespace std::chrono_literals;

// For a window of another thread in this process, GetWindowTextW sends a message and waits, so the
// window thread must be handling messages. Text longer than the buffer is cut.
std::string textOf(HWND window) {
  std::wstring buffer(kTextBufferUnits, L'\0');
  GetWindowTextW(window, buffer.data(), kTextBufferUnits);
  return narrow(buffer);
}

std::string classOf(HWND window) {
  std::wstring buffer(256, L'\0');
  GetClassNameW(window, buffer.data(), 256);
  return narrow(buffer);
}

pickerScript picker;
// Filled on the window thread without a lock; tests read it after SetUp has seen the finished
// window.
std::vector<createdWindow> created;

namespace {

std::mutex watched;  // message boxes are shown on the window thread, read on the test's
std::vector<shownBox> boxes;
std::vector<shellCall> shells;

HWND WINAPI recordCreateWindow(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x,
                               int y, int width, int height, HWND parent, HMENU menu,
                               HINSTANCE instance, LPVOID parameter) {
  created.push_back(
      {className, text, style, x, y, width, height, parent, reinterpret_cast<INT_PTR>(menu)});
  return ::CreateWindowExW(exStyle, className, text, style, x, y, width, height, parent, menu,
                           instance, parameter);
}

int WINAPI recordMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  {
    // The lock covers only the recording. Held during the modal call below, it would block
    // shownBoxes until the box was answered.
    const std::lock_guard lock(watched);
    boxes.push_back({narrow(text), narrow(caption), flags});
  }
  return ::MessageBoxW(owner, text, caption, flags);
}

// The shell is only watched: opening a folder window under Wine helps nobody.
HINSTANCE WINAPI recordShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT show) {
  const std::lock_guard lock(watched);
  shells.push_back({narrow(verb), narrow(file), show});
  // ShellExecuteW reports success with a value above 32.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}

DWORD WINAPI fakeCommDlgExtendedError() {
  return picker.fileError;
}

PIDLIST_ABSOLUTE WINAPI fakeBrowseForFolder(LPBROWSEINFOW) {
  // The caller needs a non-null list only; the path itself comes from picker.folder in
  // fakeGetPathFromIDList.
  static ITEMIDLIST item{};
  return picker.folder.empty() ? nullptr : &item;
}

BOOL WINAPI fakeGetPathFromIDList(PCIDLIST_ABSOLUTE, LPWSTR path) {
  std::copy(picker.folder.begin(), picker.folder.end(), path);
  return TRUE;
}

void WINAPI fakeTaskMemFree(LPVOID) {
  ++picker.freed;
}

}  // namespace

std::vector<shownBox> shownBoxes() {
  const std::lock_guard lock(watched);
  return boxes;
}

std::vector<shellCall> shellCalls() {
  const std::lock_guard lock(watched);
  return shells;
}

BOOL WINAPI fakeGetOpenFileName(LPOPENFILENAMEW request) {
  picker.lastRequest = *request;
  picker.lastTitle = request->lpstrTitle;
  const wchar_t* f = request->lpstrFilter;
  std::size_t units = 0;
  // The filter is a run of strings closed by an empty one, so the end is two zeros in a row. For
  // "a\0b\0\0" the loop stops at 3, and adding 2 copies all five units with both zeros.
  while (f[units] != L'\0' || f[units + 1] != L'\0') {
    ++units;
  }
  picker.lastFilter.assign(reinterpret_cast<const char16_t*>(f), units + 2);
  if (picker.file.empty()) {
    // Whether this counts as a cancel or a failure depends on picker.fileError, which
    // fakeCommDlgExtendedError returns.
    return FALSE;
  }
  std::copy(picker.file.begin(), picker.file.end(), request->lpstrFile);
  return TRUE;
}

namespace {

std::future<answeredBox> answerBox(std::optional<std::string> text, int button,
                                   std::chrono::seconds wait) {
  return std::async(std::launch::async, [text, button, wait] {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      HWND box = nullptr;
      // Passing the previous box back in continues the search after it, so each open dialog is
      // looked at. Dialogs with another owner or still hidden are passed over.
      while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
        if (GetWindow(box, GW_OWNER) == mainWindow && IsWindowVisible(box) &&
            (!text || textOf(GetDlgItem(box, 0xFFFF)) == *text)) {
          // Both texts are read before the click, because the click destroys the box.
          answeredBox seen{textOf(box), textOf(GetDlgItem(box, 0xFFFF))};
          SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
          return seen;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // On a timeout the caller gets this marker and fails on its comparison instead of waiting
    // forever.
    return answeredBox{"(no message box)", ""};
  });
}

}  // namespace

std::future<answeredBox> answerMessageBox(int button, std::chrono::seconds wait) {
  return answerBox(std::nullopt, button, wait);
}

std::future<answeredBox> answerMessageBoxSaying(std::string text, int button,
                                                std::chrono::seconds wait) {
  return answerBox(std::move(text), button, wait);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The condition is tested before the clock, so it is tried at least once even with a wait of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void MainWindow::SetUp() {
  picker = pickerScript{};
  created.clear();
  {
    const std::lock_guard lock(watched);
    boxes.clear();
    shells.clear();
  }
  windowsFunctions& w = windows();
  w.CreateWindowExW = recordCreateWindow;
  w.MessageBoxW = recordMessageBox;
  w.ShellExecuteW = recordShellExecute;
  w.GetOpenFileNameW = fakeGetOpenFileName;
  w.CommDlgExtendedError = fakeCommDlgExtendedError;
  w.SHBrowseForFolderW = fakeBrowseForFolder;
  w.SHGetPathFromIDListW = fakeGetPathFromIDList;
  w.CoTaskMemFree = fakeTaskMemFree;
  thread_ = std::thread([this] { exitCode_ = runApplication(); });
  // The window exists before its controls do; it is shown only once they all are.
  ASSERT_TRUE(waitFor(
      [this] {
        window_ = FindWindowW(wide(kClassName).c_str(), nullptr);
        return window_ != nullptr && IsWindowVisible(window_);
      },
      30s))
      << "the window did not appear";
}

void MainWindow::TearDown() {
  if (IsWindow(window_)) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  thread_.join();
  // The class can be removed only after its window is gone; the next test's run registers it
  // again.
  UnregisterClassW(wide(kClassName).c_str(), GetModuleHandleW(nullptr));
  windows() = windowsFunctions{};
  mainWindow = sourceEdit = destEdit = extractButton = cancelButton = openFolderButton =
      progressBar = statusLabel = detailLabel = nullptr;
  closeRequested = destEditedByUser = settingDest = extracting = false;
  cancelJob = nullptr;
  openTarget.clear();
  const std::lock_guard lock(stateMu);
  currentProgress = extractProgress{};
  finishError = Error{};
  finishedCount = 0;
  finishDest.clear();
}

// Returns after the handler has finished. If the handler opens a message box, a watcher must
// already be running, or this call never returns.
void MainWindow::command(int id, int notification) {
  SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, notification), 0);
}

void MainWindow::browse(const std::wstring& path) {
  picker.file = path;
  command(idBrowse);
}

void MainWindow::type(HWND field, const std::string& text) {
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

}  // namespace kivpak::ui
