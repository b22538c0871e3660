#pragma once
// The member path rules: one portable function, identical on every platform,
// so a backup refused on Windows is refused everywhere.

#include <string>
#include <string_view>

#include "archive/error.h"

namespace kivpak {

// Joins a member's prefix (its folder) and name into a relative path that is
// safe to create under the destination folder on Windows.
// Returns the path with backslashes between segments, or the first rule that
// fails: "invalid filename", "absolutt sti i arkivet",
// "invalid NUL byte in file path", or for the first faulty segment from the
// left "unsafe archive path: %s", "filename unsupported on Windows: %s",
// "invalid filename: %s", "reserved Windows filename: %s" (the joined path,
// slash-separated). Pure; any thread.
Result<std::string> secureEntryName(std::string_view prefix, std::string_view name);

// True when a path segment names a Windows device.
bool isReservedDeviceName(std::string_view segment);

}  // namespace kivpak
