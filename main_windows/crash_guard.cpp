#include "crash_guard.h"

#include <psapi.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive/error.h"
#include "wide_text.h"
#include "window.h"
#include "window_messages.h"

namespace kivpak::ui {
namespace {

constexpr DWORD kCppExceptionCode = 0x20474343;  // what GCC raises for a C++ throw
constexpr USHORT kMaxFrames = 62;

// The frames where the window thread's latest failure was raised. A C++
// throw is raised as a Windows exception, and a first-chance handler sees it
// before the stack unwinds, so the report can show the frames of the failure.
struct savedTrace {
  std::array<void*, kMaxFrames> frames{};
  USHORT count = 0;
};
thread_local savedTrace lastTrace;

LONG CALLBACK rememberTrace(PEXCEPTION_POINTERS info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == kCppExceptionCode || code == EXCEPTION_ACCESS_VIOLATION ||
      code == EXCEPTION_STACK_OVERFLOW) {
    lastTrace.count = CaptureStackBackTrace(1, kMaxFrames, lastTrace.frames.data(), nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

const bool kTraceHandlerInstalled = AddVectoredExceptionHandler(1, rememberTrace) != nullptr;

// One line a frame: the module's file name and the offset within it.
std::string traceText(const savedTrace& trace) {
  std::string text;
  for (USHORT i = 0; i < trace.count; ++i) {
    HMODULE module = nullptr;
    std::wstring name(MAX_PATH, L'\0');
    std::string where = "?";
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(trace.frames[i]), &module) &&
        GetModuleFileNameW(module, name.data(), MAX_PATH) != 0) {
      where = std::filesystem::path(narrow(name)).filename().string();
    }
    char line[160];
    const auto offset = reinterpret_cast<std::uintptr_t>(trace.frames[i]) -
                        reinterpret_cast<std::uintptr_t>(module);
    std::snprintf(line, sizeof line, "#%-2u %s+0x%llx\n", static_cast<unsigned>(i), where.c_str(),
                  static_cast<unsigned long long>(offset));
    text += line;
  }
  return text;
}

std::wstring environmentValue(const wchar_t* name) {
  std::wstring value(kTextBufferUnits, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), kTextBufferUnits);
  return n == 0 || n >= static_cast<DWORD>(kTextBufferUnits) ? std::wstring() : value.substr(0, n);
}

std::filesystem::path cacheFolder() {
  const std::wstring local = environmentValue(L"LocalAppData");
  if (!local.empty()) {
    return local;
  }
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp.data());
  return temp.substr(0, n);
}

}  // namespace

void logPanic(std::string_view value) noexcept {
  try {
    (void)kTraceHandlerInstalled;
    const std::filesystem::path folder = cacheFolder() / L"Kivpak Extractor";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
      return;
    }
    const std::string report = fill(msg::kReportFormat, {value, traceText(lastTrace)});
    std::ofstream out(folder / L"error-report.txt", std::ios::binary | std::ios::trunc);
    out << report;
  } catch (...) {
    // A report that cannot be made is left out.
  }
}

void reportPanic(std::string_view value) noexcept {
  logPanic(value);
  try {
    alert(msg::kInternalError, kAlertError);
  } catch (...) {
    // Nothing more can be told.
  }
}

}  // namespace kivpak::ui
