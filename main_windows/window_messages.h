/*
 * Holds the window's fixed wording as compile-time views of literals, in UTF-8 form until alert or
 * setText makes the UTF-16 copy. The refusals are shown by beginExtract before any control
 * changes, the progress wording goes to the two labels, and the report format is filled in by the
 * crash guard.
 */
#pragma once
// Texts only the window shows; those it shares with the command line are in
// job/messages.h.

#include <string_view>

namespace kivpak::msg {

inline constexpr std::string_view kChooseBoth =
    "Choose both a .kivpak file and a destination folder.";
inline constexpr std::string_view kNotABackupName = "Please select an Elvarin .kivpak backup.";
inline constexpr std::string_view kBackupNotFound = "Backup file not found. Check the file path.";
inline constexpr std::string_view kSamePath =
    "Source file and destination folder cannot be the same path.";
inline constexpr std::string_view kReadingList = "Reading the backup file list...";
inline constexpr std::string_view kUsuallyQuick = "This is usually quick, even for large backups.";
inline constexpr std::string_view kCancelling = "Cancelling...";
inline constexpr std::string_view kCancellingExtraction = "Cancelling extraction...";
// Asked with Yes and No buttons, so the wording has to stay a question that Yes answers with
// closing.
inline constexpr std::string_view kCloseQuestion = "Extraction is in progress. Cancel and close?";
inline constexpr std::string_view kInternalError =
    "An internal error occurred. Please try again or paste the path directly.\n\nAn error report "
    "was saved locally in your user cache folder.";
// logPanic fills the places in order: the failure's text, then the stack trace.
inline constexpr std::string_view kReportFormat =
    "Kivpak Extractor 1.2 - unexpected error\nError: %v\n\n%s";

}  // namespace kivpak::msg
