// "Extract Files": checks the two paths, puts the window into its busy state
// and runs the job on a worker thread that reports through the shared state.

#include <thread>

#include "archive/files.h"
#include "archive/text.h"
#include "archive/threads.h"
#include "job/extraction_job.h"
#include "job/messages.h"
#include "job_state.h"
#include "window.h"
#include "window_messages.h"
#include "windows_functions.h"

namespace kivpak::ui {
namespace {

bool isBackupName(const std::string& path) {
  const std::string lower = text::toLower(path);
  return lower.ends_with(".kivpak") || lower.ends_with(".kivpak.bin");
}

// Posts one of the private messages; results are not looked at.
void post(UINT message) {
  windows().PostMessageW(mainWindow, message, 0, 0);
}

// The worker's last act. A full queue must not leave the window busy for
// good, so it tries until the message is taken.
void postFinished() {
  while (!windows().PostMessageW(mainWindow, msgFinished, 0, 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The progress callback: the newest report becomes the snapshot.
void storeProgress(extractProgress progress) {
  {
    const std::lock_guard lock(stateMu);
    currentProgress = std::move(progress);
  }
  post(msgProgress);
}

void worker(std::string backup, std::stop_token ctx, std::string destination) {
  jobOutcome outcome;
  // Nothing may leave a thread's function: it would end the program.
  try {
    outcome = runExtractionJob(ctx, backup, destination, storeProgress);
  } catch (...) {
    outcome.error = caughtError();
  }
  {
    const std::lock_guard lock(stateMu);
    finishedCount = outcome.filesWritten;
    finishError = outcome.error;
    finishDest = destination;
  }
  postFinished();
}

}  // namespace

void beginExtract() {
  if (extracting) {
    return;
  }
  const std::string backup(text::trimSpace(getText(sourceEdit)));
  const std::string destination(text::trimSpace(getText(destEdit)));
  if (backup.empty() || destination.empty()) {
    alert(msg::kChooseBoth, kAlertError);
    return;
  }
  if (!isBackupName(backup)) {
    alert(msg::kNotABackupName, kAlertError);
    return;
  }
  const Result<fileKind> kind = fileKindAt(backup);
  if (!kind.ok() || kind.value() == fileKind::none || kind.value() == fileKind::folder) {
    alert(msg::kBackupNotFound, kAlertError);
    return;
  }
  const Result<std::string> absoluteBackup = absolutePath(backup);
  if (!absoluteBackup.ok()) {
    alert(absoluteBackup.error().message(), kAlertError);
    return;
  }
  const Result<std::string> absoluteDestination = absolutePath(destination);
  if (!absoluteDestination.ok()) {
    alert(absoluteDestination.error().message(), kAlertError);
    return;
  }
  if (text::equalFold(absoluteBackup.value(), absoluteDestination.value())) {
    alert(msg::kSamePath, kAlertError);
    return;
  }

  windowsFunctions& w = windows();
  w.EnableWindow(extractButton, FALSE);
  w.EnableWindow(sourceEdit, FALSE);
  w.EnableWindow(destEdit, FALSE);
  w.EnableWindow(cancelButton, TRUE);
  w.EnableWindow(openFolderButton, FALSE);
  w.SendMessageW(progressBar, PBM_SETPOS, 0, 0);
  setText(statusLabel, msg::kReadingList);
  setText(detailLabel, msg::kUsuallyQuick);
  extracting = true;
  {
    const std::lock_guard lock(stateMu);
    finishError = Error{};
    finishedCount = 0;
    currentProgress = extractProgress{};
  }
  openTarget = absoluteDestination.value();
  std::stop_source context;
  cancelJob = [context]() mutable { context.request_stop(); };
  Result<std::thread> started = tryStartThread(
      [backup = absoluteBackup.value(), token = context.get_token(),
       destination = absoluteDestination.value()] { worker(backup, token, destination); });
  if (!started.ok()) {
    // The job ends before it began, as a failed one does: the window goes
    // back to idle and says why.
    {
      const std::lock_guard lock(stateMu);
      finishError = fail(msg::kCannotStartJob, {started.error().message()});
      finishDest = absoluteDestination.value();
    }
    onFinished();
    return;
  }
  started.value().detach();
}

}  // namespace kivpak::ui
