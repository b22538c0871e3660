#pragma once
// kivpak mount and kivpak unmount: a backup as a read-only folder, its
// members read at any offset through seek points.

#include <functional>
#include <stop_token>
#include <string>

#include "archive/error.h"
#include "archive/progress.h"
#include "archive/salvage.h"

namespace kivpak::mount {

struct mountRequest {
  std::string backup;
  std::string mountPoint;
  bool salvage = false;
  std::string compression;  // with salvage: the user's; empty: the backup's
  bool foreground = false;
  unsigned jobs = 1;
  // The first pass's progress (may be empty), and the moment the view is
  // about to be mounted, when nothing more is reported (may be empty).
  progressFunc onProgress = {};
  std::function<void()> onReady = {};
  // What the view goes without, said once, before onReady (may be empty).
  std::function<void(const std::string&)> onNotice = {};
};

// Scans and checks the backup as extraction does, indexes every member (on
// jobs threads) or takes the index from the cache, and serves the view at
// mountPoint: from a process in the background, returning once the view is
// ready, or until it is unmounted with foreground. What a salvage loses goes
// to onDamage, in file order. Fails with the reason nothing was mounted.
Error mountBackup(const mountRequest& request, std::stop_token cancel,
                  const std::function<void(const damage&)>& onDamage = {});

// Ends the view at mountPoint, and so the process that serves it. A view in
// use is left mounted (the error says it is busy), unless force: then its
// connection is aborted, every request on it failing, and it is detached;
// the error says where the connection could not be aborted.
Error unmountView(const std::string& mountPoint, bool force);

}  // namespace kivpak::mount
