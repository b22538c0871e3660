#pragma once
// Files of a site a restore goes over, as tests make and read them.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kivpak::fixture {

// Writes data at path (its folders made) with mtime as its time.
void writeFile(const std::filesystem::path& path, const std::string& data, std::int64_t mtime);
std::string readFile(const std::filesystem::path& path);
// Whole seconds since 1970.
std::int64_t timeOf(const std::filesystem::path& path);

}  // namespace kivpak::fixture
