// The main window's procedure: creation, closing, and the commands of its
// buttons and fields.

#include "archive/path.h"
#include "archive/text.h"
#include "crash_guard.h"
#include "job/destination.h"
#include "window.h"
#include "window_messages.h"
#include "windows_functions.h"

namespace kivpak::ui {
namespace {

// The job keeps running while the question is open, because the box still dispatches messages;
// onFinished sees closeQuestionOpen and only sets finishHeld.
void closeDuringJob(HWND window) {
  closeQuestionOpen = true;
  const INT_PTR answer = alert(msg::kCloseQuestion, kAlertQuestion);
  // Has to be cleared before onFinished is called below, which would otherwise hold the result
  // again.
  closeQuestionOpen = false;
  if (finishHeld) {
    // The job ended while the question was open: Yes has nothing left to
    // wait for, No gets the result that waited for the answer.
    finishHeld = false;
    if (answer == IDYES) {
      windows().DestroyWindow(window);
    } else {
      onFinished();
    }
    return;
  }
  if (answer != IDYES) {
    return;
  }
  // The window is not destroyed yet: onFinished does that when the worker has sent its last
  // message.
  closeRequested = true;
  if (cancelJob) {
    cancelJob();
  }
  setText(statusLabel, msg::kCancelling);
}

void chooseBackup() {
  const std::string path = fileDialog();
  if (path.empty()) {
    return;
  }
  setText(sourceEdit, path);
  // A destination the user typed or picked is kept, unless it is blank; a proposed one is replaced
  // to match the new backup.
  if (!destEditedByUser || text::trimSpace(getText(destEdit)).empty()) {
    const std::string proposal = proposedDestination(path, pathStyle::windows);
    // Setting the text raises EN_CHANGE at once. Without this flag command would take the proposal
    // for the user's own edit, and the next backup would not update it.
    settingDest = true;
    setText(destEdit, proposal);
    settingDest = false;
    destEditedByUser = false;
  }
  windows().EnableWindow(openFolderButton, FALSE);
}

void chooseFolder() {
  const std::string folder = folderDialog();
  if (folder.empty()) {
    return;
  }
  settingDest = true;
  setText(destEdit, folder);
  settingDest = false;
  // A picked folder counts as the user's choice, so choosing another backup leaves it alone.
  destEditedByUser = true;
  windows().EnableWindow(openFolderButton, FALSE);
}

// Only asks the worker to stop. extracting stays true until onFinished runs, so no new job can
// start in between.
void cancel() {
  if (!extracting || !cancelJob) {
    return;
  }
  cancelJob();
  windows().EnableWindow(cancelButton, FALSE);
  setText(statusLabel, msg::kCancellingExtraction);
}

void command(WPARAM wParam) {
  // The low word is the control's identifier, the high word its notification: EN_CHANGE (0x0300)
  // from field 103 (0x67) arrives as 0x03000067.
  switch (LOWORD(wParam)) {
    case idBrowse:
      chooseBackup();
      break;
    case idDestEdit:
      if (HIWORD(wParam) == EN_CHANGE && !settingDest) {
        destEditedByUser = true;
      }
      break;
    case idChooseFolder:
      chooseFolder();
      break;
    case idExtract:
      beginExtract();
      break;
    case idCancel:
      cancel();
      break;
    case idOpenFolder:
      openFolder();
      break;
    default:
      break;
  }
}

}  // namespace

namespace {

LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // This message arrives inside CreateWindowExW, before runApplication has the handle, and
      // createControls needs it as the parent.
      mainWindow = window;
      createControls();
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in runApplication.
      windows().PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      if (extracting) {
        closeDuringJob(window);
      } else {
        windows().DestroyWindow(window);
      }
      return 0;
    case WM_COMMAND:
      command(wParam);
      return 0;
    case msgProgress:
      if (extracting) {
        onProgress();
      }
      return 0;
    case msgFinished:
      onFinished();
      return 0;
    default:
      return windows().DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A failure while one message is handled must not end the program.
  return guarded([&] { return handle(window, message, wParam, lParam); });
}

}  // namespace kivpak::ui
