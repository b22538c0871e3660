#pragma once
// Salvage of a damaged backup: a member whose stored data cannot be read or
// decoded is lost, and the job goes on with the next one.

#include <functional>

#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// Told of each member lost, on the calling thread, in archive order. reason
// is the decoder's or the device's error as it stands, without the member's
// name. Empty: the first such member ends the job, as usual.
using lostFunc = std::function<void(const archiveEntry& entry, const Error& reason)>;

}  // namespace kivpak
