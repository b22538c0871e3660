#pragma once
// Packs a folder tree into a backup, for real-data tests, benchmarks and the
// sample backup.

#include <filesystem>
#include <string>
#include <vector>

#include "backup_builder.h"

namespace kivpak::fixture {

// The regular files under root (links left out), relative, in sorted order.
std::vector<std::filesystem::path> treeFiles(const std::filesystem::path& root);

// A backup of every regular file under root with its modification time, in
// sorted path order. The data is compressed with compressAs(kind); when hint
// is not empty, a root package.json naming it is the first member (stored).
backupBuilder packTree(const std::filesystem::path& root, const std::string& kind = "",
                       const std::string& hint = "");

// A path as UTF-8 text with "/" separators.
std::string utf8(const std::filesystem::path& p);

// Seconds since 1970 of a file's modification time.
std::int64_t modifiedSeconds(const std::filesystem::path& p);

}  // namespace kivpak::fixture
