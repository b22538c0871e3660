/*
 * A thread sleeps on a condition variable until it is told to stop or the deadline passes; only in
 * the second case does it abort the connection and leave a message. Joining it before the message
 * is read makes that read need no lock.
 */
#include "view_watchdog_linux.h"

#include "connection.h"

namespace kivpak::fixture {

viewWatchdog::viewWatchdog(std::string mountPoint, std::string waiting, std::chrono::seconds limit)
    : mountPoint_(std::move(mountPoint)),
      waiting_(std::move(waiting)),
      deadline_(std::chrono::steady_clock::now() + limit),
      thread_([this] { watch(); }) {}

viewWatchdog::~viewWatchdog() {
  (void)stop();
}

std::optional<std::string> viewWatchdog::stop() {
  {
    // Held only for the flag: watch() must take the mutex again to return, so joining under it
    // would deadlock.
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // False on a second call, as from the destructor after stop().
  if (thread_.joinable()) {
    thread_.join();
  }
  return fired_;
}

void viewWatchdog::watch() {
  std::unique_lock lock(mu_);
  if (stopped_.wait_until(lock, deadline_, [this] { return stopping_; })) {
    return;
  }
  std::string what = "the view at " + mountPoint_ + " hung: " + waiting_ + " never ended; ";
  const std::optional<unsigned> n = mount::viewConnection(mountPoint_);
  if (!n) {
    fired_ = what + "no view is mounted there to abort";
    return;
  }
  const Error failed = mount::abortConnection(*n, mountPoint_);
  fired_ = what + (failed ? "its connection could not be aborted: " + failed.message()
                          : "its connection " + std::to_string(*n) + " was aborted");
}

}  // namespace kivpak::fixture
