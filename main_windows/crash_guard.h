#pragma once
// The crash guard around the handling of every window message: a failure is
// stopped, written to a crash report with the window thread's stack trace,
// and told to the user; the message then returns 0 and the program goes on.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace kivpak::ui {

// Writes "error-report.txt" into "Kivpak Extractor" under the user's cache
// folder (LocalAppData, or the temporary folder when that is not set), with
// the failure's text and the stack trace where it was raised. Never fails
// outward: a report that cannot be written is left out.
void logPanic(std::string_view value) noexcept;

// The message box of the guard.
void reportPanic(std::string_view value) noexcept;

// Runs handler; if it fails, reports the failure and returns 0.
template <class Handler>
LRESULT guarded(Handler&& handler) noexcept {
  try {
    return std::forward<Handler>(handler)();
  } catch (const std::exception& failure) {
    reportPanic(failure.what());
  } catch (...) {
    reportPanic("unknown exception");
  }
  return 0;
}

}  // namespace kivpak::ui
