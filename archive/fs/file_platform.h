#pragma once
// What each platform's file layer gives the shared part of it (file.cpp).

#include <string>

#include "archive/error.h"

namespace kivpak::fs {

// Creates one folder whose parent exists; permission bits 0755 where they apply.
Error makeFolder(const std::string& path);

// The platform's error for a path that exists but is no folder.
Error notAFolder(const std::string& path);

}  // namespace kivpak::fs
