#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "archive/files.h"
#include "archive/windows_text.h"
#include "console.h"

namespace kivpak::cli {
namespace {

std::function<void(int)>& interruptReaction() {
  static std::function<void(int)> reaction;
  return reaction;
}

// How long the job may take to end cleanly after the console window closes;
// Windows ends the process itself a little later.
constexpr DWORD kCloseGraceMs = 4000;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI onConsoleControl(DWORD type) {
  static std::atomic<int> presses{0};
  static std::atomic<int> firstStatus{0};
  int status = 0;
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    status = 130;
  } else if (type == CTRL_CLOSE_EVENT) {
    status = 129;
  } else {
    return FALSE;
  }
  if (presses++ > 0) {
    removeTemporaryFilesNow();
    ExitProcess(static_cast<UINT>(firstStatus.load()));
  }
  firstStatus = status;
  interruptReaction()(status);
  if (type == CTRL_CLOSE_EVENT) {
    // Returning would end the process at once: the job gets its time to end
    // and the program to exit by itself, then its temporary file goes.
    Sleep(kCloseGraceMs);
    removeTemporaryFilesNow();
    ExitProcess(static_cast<UINT>(status));
  }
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
    out.push_back(win::narrow(wide[i]));
  }
  LocalFree(wide);
  return out;
}

void prepareMemory() {}

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
}

bool isHelpSwitch(std::string_view arg) {
  return arg == "/?";
}

void useBinaryOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

int writeStandardOutput(std::span<const char> data) {
  // Through the C runtime's descriptor, so text mode still ends lines with
  // CR LF and useBinaryOutput still turns that off.
  while (!data.empty()) {
    const auto piece = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    const int written = _write(_fileno(stdout), data.data(), piece);
    if (written < 0) {
      return errno;
    }
    if (written == 0) {
      return EIO;
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int closeStandardOutput() {
  return _close(_fileno(stdout)) == 0 ? 0 : errno;
}

bool errorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t errorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

void watchInterrupts(std::function<void(int status)> onInterrupt) {
  interruptReaction() = std::move(onInterrupt);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace kivpak::cli
