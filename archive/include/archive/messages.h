#pragma once
// Every message the core shows a user, in one place. "%s", "%d" and "%w" are
// filled by fill() (error.h).

#include <string_view>

namespace kivpak::msg {

// Header fields.
inline constexpr std::string_view kInvalidNumber = "invalid number in archive header";

// Scanner.
inline constexpr std::string_view kTooSmall = "The file is too small to be a valid .kivpak backup";
inline constexpr std::string_view kIncompleteHeader = "Ufullstendig filhode ved byte %d";
inline constexpr std::string_view kInvalidSize = "Invalid file size at byte %d";
inline constexpr std::string_view kInvalidTimestamp = "Invalid timestamp at byte %d";
inline constexpr std::string_view kIncompleteBackup = "Incomplete .kivpak backup: %s";
inline constexpr std::string_view kNoFiles = "No files found in this .kivpak archive";

// Member path rules.
inline constexpr std::string_view kInvalidFilename = "invalid filename";
inline constexpr std::string_view kAbsolutePath = "absolutt sti i arkivet";
inline constexpr std::string_view kNulInPath = "invalid NUL byte in file path";
inline constexpr std::string_view kUnsafePath = "unsafe archive path: %s";
inline constexpr std::string_view kUnsupportedOnWindows = "filename unsupported on Windows: %s";
inline constexpr std::string_view kControlCharacter = "invalid filename: %s";
inline constexpr std::string_view kReservedName = "reserved Windows filename: %s";

// Compression names.
inline constexpr std::string_view kUnsupportedCompression =
    "This backup uses an unsupported compression format: %s";

}  // namespace kivpak::msg
