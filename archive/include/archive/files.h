#pragma once
// What the front ends ask about files, answered by the same file layer the
// extraction uses, so that a path means the same to both. Paths are UTF-8.

#include <string>

#include "archive/error.h"

namespace kivpak {

enum class fileKind { none, file, folder, link, other };

// The absolute, cleaned form of path against the current folder.
Result<std::string> absolutePath(const std::string& path);

// What is at path, following links; fileKind::none when nothing is there.
Result<fileKind> fileKindAt(const std::string& path);

// Whether both paths name the very same file (a final link not followed):
// true for two spellings of one name where the file system ignores case.
// False when either is missing.
Result<bool> sameFile(const std::string& a, const std::string& b);

// Removes every temporary file that an extraction has not yet put into place,
// for a process about to end without its usual clean-up (a second Ctrl-C). It
// waits for a creation, commit or removal under way and then holds on to the
// files for good: call it only right before the process ends. Any thread.
void removeTemporaryFilesNow() noexcept;

}  // namespace kivpak
