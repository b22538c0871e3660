#pragma once
// Why FUSE did not mount a view: the library says only that it failed (its
// own messages are kept off the caller's streams), so what it needs is
// tried again here, in the order it needs it.

#include <string>

#include "archive/error.h"

namespace kivpak::mount {

// The reason the view at mountPoint was not mounted: descriptors short, the
// mount helper missing or not started, /dev/fuse not to be opened by this
// user (and the setuid helper failed too), or, where all of these are
// there, that FUSE refused it.
Error whyNotMounted(const std::string& mountPoint);

}  // namespace kivpak::mount
