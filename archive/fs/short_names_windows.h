#pragma once
// Short (8.3) names: on volumes that make them, every long name also has a
// short alias ("WP-CON~1.PHP" for "wp-config.php") that opens, renames and
// replaces the same file. A member name that happens to be another entry's
// alias must never reach that entry.

#include <string_view>

#include "fs/windows_api.h"

namespace kivpak::fs::win {

// Whether name has the form of a short name (at most 8 characters, a dot
// and at most 3 more, of the characters short names allow): only such a
// name can be an alias.
bool fitsShortName(std::wstring_view name);

// Whether name, which opens something in the folder open as folder, is the
// alias of an entry whose long name is another (beyond case). A folder that
// cannot be listed counts as no alias: the caller's own open decides.
bool isShortNameOfAnother(HANDLE folder, std::wstring_view name);

}  // namespace kivpak::fs::win
