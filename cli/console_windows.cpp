#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "console.h"
#include "fs/windows_api.h"

namespace kivpak::cli {
namespace {

std::function<void()>& interruptReaction() {
  static std::function<void()> reaction;
  return reaction;
}

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI onConsoleControl(DWORD type) {
  static std::atomic<int> presses{0};
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  if (presses++ > 0) {
    ExitProcess(130);
  }
  interruptReaction()();
  return TRUE;
}

}  // namespace

std::vector<std::string> utf8Arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return out;
  }
  for (int i = 1; i < count; ++i) {
    out.push_back(fs::win::narrow(wide[i]));
  }
  LocalFree(wide);
  return out;
}

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

bool errorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void watchInterrupts(std::function<void()> onInterrupt) {
  interruptReaction() = std::move(onInterrupt);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace kivpak::cli
