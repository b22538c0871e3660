#pragma once
// Lexical path operations, in the rules of either platform: the Windows rules
// know drive letters, UNC shares and both separators, and compare names
// without regard to letter case. Nothing here touches the file system, so both
// rule sets are tested on every platform. All functions are pure.

#include <optional>
#include <string>
#include <string_view>

namespace kivpak {

enum class pathStyle { posix, windows };

#ifdef _WIN32
inline constexpr pathStyle nativeStyle = pathStyle::windows;
#else
inline constexpr pathStyle nativeStyle = pathStyle::posix;
#endif

constexpr char separator(pathStyle style) {
  return style == pathStyle::windows ? '\\' : '/';
}

// The most a file system takes for one name: bytes on POSIX systems, UTF-16
// units on Windows.
inline constexpr std::size_t kMaxNameLength = 255;

// The length of one name in the units kMaxNameLength counts for style.
std::size_t nameLength(std::string_view name, pathStyle style);

// The drive ("C:") or share ("\\server\share") a Windows path starts with;
// empty for POSIX paths and for paths without one.
std::string_view volumeName(std::string_view path, pathStyle style);

// The shortest equivalent path: separators made native and single, "."
// elements dropped, ".." elements cancelling the element before them (at a
// root they vanish), no trailing separator except at a root; "." for nothing.
std::string cleanPath(std::string_view path, pathStyle style);

// The two joined by one separator and cleaned; an empty part is skipped.
std::string joinPath(std::string_view first, std::string_view second, pathStyle style);

// Where a member's file goes: its name, whose backslashes separate folders,
// joined under the destination and cleaned, in the platform's own style.
std::string memberPath(std::string_view destination, std::string name);

bool isAbsolutePath(std::string_view path, pathStyle style);

// Everything before the last separator, cleaned, with the drive or share
// kept; the root itself for a file at a root; "." when there is no separator.
std::string parentPath(std::string_view path, pathStyle style);

// The last element, after trailing separators are removed.
std::string baseName(std::string_view path, pathStyle style);

// The path that leads from base to target by lexical steps alone, or nothing
// when there is none (one absolute and one relative, other volumes, or base
// climbing out with "..").
std::optional<std::string> relativePath(std::string_view base, std::string_view target,
                                        pathStyle style);

}  // namespace kivpak
