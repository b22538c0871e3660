#pragma once
// The program's real window, started on a thread of its own as the program's
// main thread would, and driven from the test thread through the Windows API
// as a person would: commands, texts, states. Message boxes are answered by a
// watcher thread. The pickers cannot run unattended, so the tests replace
// them through the program's binding of Windows functions; message boxes and
// the shell are watched through it too, then passed on to the real ones.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "wide_text.h"
#include "window.h"
#include "windows_functions.h"

namespace kivpak::ui {

std::string textOf(HWND window);
std::string classOf(HWND window);

// What the fake pickers return, set by a test before it presses a button.
struct pickerScript {
  std::wstring file;  // empty: the file picker is cancelled
  DWORD fileError = 0;
  std::wstring folder;          // empty: the folder picker is cancelled
  OPENFILENAMEW lastRequest{};  // its pointers are stale once the picker returned
  std::u16string lastFilter;
  std::wstring lastTitle;
  int freed = 0;
};
extern pickerScript picker;

// Every CreateWindowExW call the program makes, as it made it.
struct createdWindow {
  std::wstring className;
  std::wstring text;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  INT_PTR id;
};
extern std::vector<createdWindow> created;

// Every message box the program showed, and every shell call.
struct shownBox {
  std::string text;
  std::string caption;
  UINT flags;
};
std::vector<shownBox> shownBoxes();
struct shellCall {
  std::string verb;
  std::string file;
  int show;
};
std::vector<shellCall> shellCalls();

BOOL WINAPI fakeGetOpenFileName(LPOPENFILENAMEW request);

struct answeredBox {
  std::string caption;
  std::string text;
};

// Waits for a message box owned by the main window, reads it and presses
// the button with the given identifier.
std::future<answeredBox> answerMessageBox(int button,
                                          std::chrono::seconds wait = std::chrono::seconds(120));

// Like answerMessageBox, for the box whose text is text (two can be open at
// once: a job can end while a question waits for its answer).
std::future<answeredBox> answerMessageBoxSaying(
    std::string text, int button, std::chrono::seconds wait = std::chrono::seconds(120));

// Waits until condition holds, at most wait; says whether it did.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::seconds wait = std::chrono::seconds(120));

class MainWindow : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void command(int id, int notification = BN_CLICKED);
  // Chooses a backup with the file picker.
  void browse(const std::wstring& path);
  // Types into a field as a person would: the field tells the window.
  void type(HWND field, const std::string& text);

  HWND window_ = nullptr;
  std::thread thread_;
  std::atomic<int> exitCode_{-1};
};

}  // namespace kivpak::ui
