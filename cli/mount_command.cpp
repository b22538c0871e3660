// kivpak mount and kivpak unmount: handed to the mount library where there
// is one (Linux); elsewhere they say they are not available.
#include "archive/progress.h"
#include "commands.h"
#include "messages.h"
#include "progress_line.h"

#ifdef KIVPAK_HAVE_MOUNT
#include "mount/mount.h"
#endif

namespace kivpak::cli {

int mountCommand(const mountCommandRequest& request, const environment& env, std::ostream& err) {
#ifdef KIVPAK_HAVE_MOUNT
  mount::mountRequest asked;
  asked.backup = request.backup;
  asked.mountPoint = request.mountPoint;
  asked.salvage = request.salvage;
  asked.compression = request.compression;
  asked.foreground = request.foreground;
  asked.jobs = request.jobs;
  // Declared ahead of the callbacks, which hold it by reference, and alive until mountBackup has
  // returned.
  progressLine line(err);
  if (env.showProgress) {
    asked.onProgress = [&line](extractProgress p) { line.draw(p); };
  }
  // The line is erased first, so that a notice does not run into a drawn one. Without progress
  // nothing was drawn and clear() does nothing.
  asked.onNotice = [&line, &err](const std::string& notice) {
    line.clear();
    reportError(err, notice);
  };
  asked.onReady = [&line, &err] {
    line.clear();
    // clear() flushes only when it had something to erase, so err is flushed here in either case.
    err.flush();
  };
  const Error error = mount::mountBackup(
      asked, env.cancel, [&err](const damage& d) { reportError(err, damageText(d)); });
  line.clear();
  if (!error) {
    return kExitOk;
  }
  // Cancellation is told apart from other errors because it has its own message and exit status.
  if (error.is(errCancelled())) {
    reportError(err, std::string(msg::kStopped));
    // The status stored by the interrupt handler, where the caller gave a place for it.
    return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
  }
  reportError(err, error.message());
  return kExitFailed;
#else
  (void)request;
  (void)env;
  reportError(err, std::string(msg::kMountNotAvailable));
  return kExitFailed;
#endif
}

int unmountCommand(const std::string& mountPoint, bool force, std::ostream& err) {
#ifdef KIVPAK_HAVE_MOUNT
  // An Error tests true when it holds a failure.
  if (const Error error = mount::unmountView(mountPoint, force)) {
    reportError(err, error.message());
    return kExitFailed;
  }
  return kExitOk;
#else
  (void)mountPoint;
  (void)force;
  reportError(err, std::string(msg::kMountNotAvailable));
  return kExitFailed;
#endif
}

}  // namespace kivpak::cli
