#pragma once
// The system's table of mounts, as tests look at it.

#include <string>

namespace kivpak::fixture {

// Whether something is mounted at path, by /proc/self/mounts (never by a
// look at path itself, which a view that stopped answering would hold up).
bool mountedAt(const std::string& path);

}  // namespace kivpak::fixture
