#pragma once
// A view's FUSE connection, found in the mount table and ended through the
// kernel's control file system: never by looking at the mount point, which
// waits as long as a view that has stopped answering.

#include <optional>
#include <string>

#include "archive/error.h"

namespace kivpak::mount {

// mountPoint as the mount table writes it: absolute, the folders above it
// resolved, its own name taken as given (following it would ask the view).
std::string tablePath(const std::string& mountPoint);

// The number of the connection of the kivpak view mounted last at
// mountPoint (its minor device number in /proc/self/mountinfo), or nothing
// where none is.
std::optional<unsigned> viewConnection(const std::string& mountPoint);

// Refuses mountPoint where something is mounted there already, or where
// it lies inside a kivpak view, by the mount table: as written, then with
// the folders above it resolved (a look through a view only where the path
// as written does not show it inside one).
Error refuseMountPoint(const std::string& mountPoint);

// Aborts connection number n of the view at mountPoint (named in the
// message): every request on it fails at once, and so do later ones until
// the view is unmounted; its server's loop ends. Mounts the control file
// system where it is missing, which only root may. Succeeds where the
// connection has ended already.
Error abortConnection(unsigned n, const std::string& mountPoint);

}  // namespace kivpak::mount
