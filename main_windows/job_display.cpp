// The window thread's side of a job: progress, the end of the job, and
// opening the result.

#include "job/messages.h"
#include "job/progress_text.h"
#include "job_state.h"
#include "wide_text.h"
#include "window.h"
#include "windows_functions.h"

namespace kivpak::ui {

// Takes a copy under the lock and touches the controls after releasing it, so the worker never
// waits for the window to draw. Several queued messages may show the same newest snapshot.
void onProgress() {
  extractProgress p;
  {
    const std::lock_guard lock(stateMu);
    p = currentProgress;
  }
  windows().SendMessageW(progressBar, PBM_SETPOS, static_cast<WPARAM>(p.percent), 0);
  // Without a current name the former text stays, such as the one beginExtract set about reading
  // the file list.
  if (!p.current.empty()) {
    setText(statusLabel, std::string(msg::kExtractingPrefix) + shownName(p.current));
  }
  if (p.total >= 1) {
    setText(detailLabel, detailLine(p));
  }
}

// Reached from msgFinished, from beginExtract when no thread could be started, and from
// closeDuringJob for a result that was held.
void onFinished() {
  if (closeQuestionOpen) {
    finishHeld = true;  // taken up when the question is answered
    return;
  }
  Error error;
  std::int64_t count = 0;
  std::string destination;
  {
    const std::lock_guard lock(stateMu);
    error = finishError;
    count = finishedCount;
    destination = finishDest;
  }
  // Cleared before any alert below: while it is true beginExtract refuses a new job and WM_CLOSE
  // asks its question.
  extracting = false;
  cancelJob = nullptr;
  windowsFunctions& w = windows();
  w.EnableWindow(extractButton, TRUE);
  w.EnableWindow(sourceEdit, TRUE);
  w.EnableWindow(destEdit, TRUE);
  w.EnableWindow(cancelButton, FALSE);
  // The user has already agreed to close, so the window goes without showing the job's result,
  // whether it succeeded or not.
  if (closeRequested) {
    w.DestroyWindow(mainWindow);
    return;
  }
  const std::string files = std::to_string(count);
  if (error) {
    setText(statusLabel, msg::kNotFinished);
    setText(detailLabel, fill(msg::kExtractedBeforeStop, {files}));
    if (error.is(errCancelled())) {
      alert(msg::kJobCancelled, kAlertInformation);
    } else {
      alert(error.message(), kAlertError);
    }
    return;
  }
  // Success fills the bar whatever the last snapshot said; a failed job leaves it where it
  // stopped.
  w.SendMessageW(progressBar, PBM_SETPOS, 100, 0);
  setText(statusLabel, msg::kAllExtracted);
  setText(detailLabel, fill(msg::kExtractedTo, {files, destination}));
  w.EnableWindow(openFolderButton, TRUE);
  alert(fill(msg::kDoneMessage, {files, destination}), kAlertInformation);
}

void openFolder() {
  // The absolute path kept by beginExtract comes first; the field's text serves only when no job
  // has set one.
  const std::string path = openTarget.empty() ? getText(destEdit) : openTarget;
  if (path.empty()) {
    return;
  }
  const std::wstring widePath = wide(path);
  windows().ShellExecuteW(mainWindow, L"open", widePath.c_str(), nullptr, nullptr, SW_SHOW);
}

}  // namespace kivpak::ui
