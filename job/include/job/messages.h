#pragma once
// The texts an extraction job shows, shared by the window and the command line.

#include <string_view>

namespace kivpak::msg {

inline constexpr std::string_view kReadyToExtract = "Ready to extract";
inline constexpr std::string_view kEncryptedBackup =
    "This backup is password-protected. Use an unencrypted backup.";
inline constexpr std::string_view kExtractingPrefix = "Extracting: ";
inline constexpr std::string_view kDetailLine = "%d of %d files  |  %s av %s  |  %d %%";
inline constexpr std::string_view kNotFinished = "Extraction did not finish.";
inline constexpr std::string_view kCannotStartJob = "The extraction could not be started: %w";
inline constexpr std::string_view kExtractedBeforeStop =
    "%d files were extracted before the interruption/error.";
inline constexpr std::string_view kJobCancelled =
    "Extraction was cancelled. Completed files remain in the destination folder.";
inline constexpr std::string_view kAllExtracted = "Done! All files were extracted.";
inline constexpr std::string_view kExtractedTo = "%d files extracted to: %s";
inline constexpr std::string_view kCompressionUnknown =
    "damage comes before the backup's package.json, or it does not parse, so its compression is "
    "unknown; name it with --compression none|zlib|gzip|bzip2|deflate";
inline constexpr std::string_view kDoneMessage = "Done! Extracted %d files.\n\nFiles are in:\n%s";

}  // namespace kivpak::msg
