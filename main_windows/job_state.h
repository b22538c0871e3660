#pragma once
// The state the window thread shares with the extraction worker. stateMu
// guards the four values below it, and is held only while copying them.

#include <cstdint>
#include <mutex>
#include <string>

#include "archive/error.h"
#include "archive/progress.h"

namespace kivpak::ui {

inline std::mutex stateMu;
inline extractProgress currentProgress;  // the newest snapshot
inline Error finishError;                // the last job's outcome; none for success
inline std::int64_t finishedCount = 0;   // members the last job wrote
inline std::string finishDest;           // the last job's absolute destination

}  // namespace kivpak::ui
