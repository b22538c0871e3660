#pragma once
// Where the index cache lives: $XDG_CACHE_HOME/kivpak where XDG_CACHE_HOME
// is absolute, else $HOME/.cache/kivpak. Only the last folders are made,
// under a base that exists: never a home that is missing, nor in one that
// is another user's (sudo may keep HOME).

#include <string>

#include "archive/error.h"

namespace kivpak::mount {

// The cache folder, readable by its owner only, made where missing; or
// why there is none, as a message.
Result<std::string> cacheFolder();

}  // namespace kivpak::mount
