#pragma once
// A bound on a test that uses a view: past its deadline, the watchdog aborts
// the view's FUSE connection, so that whatever waits on a view that has
// stopped answering gets an error and ends, and the test fails saying what
// it waited for instead of hanging. It finds and aborts the connection as
// `kivpak unmount --force` does, never looking at the mount point itself,
// which would wait too.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivpak::fixture {

class viewWatchdog {
 public:
  // Watches the view at mountPoint (an absolute path) for limit; waiting
  // names what the test waits for, for the failure message.
  viewWatchdog(std::string mountPoint, std::string waiting, std::chrono::seconds limit);
  ~viewWatchdog();
  viewWatchdog(const viewWatchdog&) = delete;
  viewWatchdog& operator=(const viewWatchdog&) = delete;

  // The wait is over: the watchdog ends. Then whether it had fired, and
  // what it did, as a failure message; none when it had not.
  std::optional<std::string> stop();

 private:
  void watch();

  std::string mountPoint_;
  std::string waiting_;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::optional<std::string> fired_;
  std::thread thread_;  // last: it uses the rest
};

}  // namespace kivpak::fixture
