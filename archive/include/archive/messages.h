/*
 * Holds message formats as compile-time views of string literals, shared by all users of the
 * header. A format becomes an error through fail(), which hands it and a list of string views to
 * fill() and wraps the resulting text in an Error. Arguments go in strictly from left to right and
 * the compiler does not compare them with the placeholders, so reordering, adding or dropping one
 * here means changing its callers too. Rewording alone cannot disturb the recognition of a
 * particular error, because Error::is() compares the shared message object and not its text.
 */
#pragma once
// Every message the core shows a user, in one place. "%s", "%d" and "%w" are
// filled by fill() (error.h).

#include <string_view>

namespace kivpak::msg {

// Header fields.
inline constexpr std::string_view kInvalidNumber = "invalid number in archive header";

// Scanner.
inline constexpr std::string_view kTooSmall = "The file is too small to be a valid .kivpak backup";
// Headers are 4377 bytes with the data directly behind, so after a first member of 100 bytes the
// next header starts at byte 4477.
inline constexpr std::string_view kIncompleteHeader = "Ufullstendig filhode ved byte %d";
// A blank size field is not invalid: parseNumber() reads it as 0. A sign or any other non-digit
// is.
inline constexpr std::string_view kInvalidSize = "Invalid file size at byte %d";
inline constexpr std::string_view kInvalidTimestamp = "Invalid timestamp at byte %d";
inline constexpr std::string_view kIncompleteBackup = "Incomplete .kivpak backup: %s";
inline constexpr std::string_view kNoFiles = "No files found in this .kivpak archive";

// Salvage of a damaged backup.
inline constexpr std::string_view kDataCutShort = "cut short: %d of %d bytes present";
// The bytes present come first, then the bytes needed: "header cut short: 100 of 4377 bytes
// present".
inline constexpr std::string_view kHeaderCutShort = "header cut short: %d of %d bytes present";
inline constexpr std::string_view kSizeDamaged = "invalid size field";
// The format has no index that could supply the length instead, so exact decoding is the evidence
// for keeping this member.
inline constexpr std::string_view kSizeDamagedKept =
    "invalid size field; kept, as its data decoded exactly";
// Without a time the member never matches a file under compareBy::quick.
inline constexpr std::string_view kTimeDamaged = "invalid timestamp; kept without a time";
inline constexpr std::string_view kNoHeader = "no member header";
inline constexpr std::string_view kAfterEndMarker = "a member header after an end marker";

// Member path rules.
inline constexpr std::string_view kInvalidFilename = "invalid filename";
inline constexpr std::string_view kAbsolutePath = "absolutt sti i arkivet";
// trimField() drops NULs at the end of a field, so padding does not count; "a", NUL, "b" keeps its
// NUL.
inline constexpr std::string_view kNulInPath = "invalid NUL byte in file path";
inline constexpr std::string_view kUnsafePath = "unsafe archive path: %s";
inline constexpr std::string_view kUnsupportedOnWindows = "filename unsupported on Windows: %s";
inline constexpr std::string_view kControlCharacter = "invalid filename: %s";
inline constexpr std::string_view kReservedName = "reserved Windows filename: %s";

// Compression names.
inline constexpr std::string_view kUnsupportedCompression =
    "This backup uses an unsupported compression format: %s";

// Member writer.
inline constexpr std::string_view kUndecodableBlocks =
    "This archive uses compressed data blocks that this version cannot decode: %s";
// "%w" inserts only the cause's text. fail() builds a new message object, so is() no longer
// matches the inner error; one that callers must recognise, such as errCancelled(), has to be
// returned as it stands.
inline constexpr std::string_view kCannotOpenGzip = "Cannot open gzip file %s: %w";
inline constexpr std::string_view kCannotDecompressZlib = "Cannot decompress zlib file %s: %w";

// Extraction driver.
inline constexpr std::string_view kNoBackupLoaded = "No backup has been loaded";
inline constexpr std::string_view kEncryptedNotSupported =
    "This backup is password-protected. Encrypted .kivpak files are not supported.";
inline constexpr std::string_view kUnsafeFilePath = "Unsafe file path: %s";
inline constexpr std::string_view kCannotCreate = "Cannot create %s: %w";
inline constexpr std::string_view kErrorExtracting = "Error extracting %s: %w";
inline constexpr std::string_view kNotANormalFolder = "The destination must be a normal folder";
inline constexpr std::string_view kFolderMoved =
    "the folder %s was moved or replaced during the extraction";
// An error with this text does not mean missing files: the renames were done, and only the flushes
// after the last member failed.
inline constexpr std::string_view kRenamesNotDurable =
    "The files are in place, but the changes to their folders could not be made durable: %w";
inline constexpr std::string_view kFolderNotEmpty =
    "The destination folder is not empty. Choose a new or empty folder to avoid overwriting "
    "existing files.";

// Restoring into a folder that holds files. %s: a path as shown.
inline constexpr std::string_view kClashOnTheWay = "%s: %s where the backup has a folder";
// The second argument is one of the noun phrases below; a path and kALink give
// "wp-content/uploads: a link where the backup has a folder".
inline constexpr std::string_view kClashAtName = "%s: a folder where the backup has a file";
inline constexpr std::string_view kClashAtTemporary =
    "%s: %s where the restore writes its temporary file";
inline constexpr std::string_view kClashInBackup =
    "%s: the backup has both a file and a folder of this name";
// Members are written under temporary names and renamed later, so two members would compete for
// one file.
inline constexpr std::string_view kClashWithTemporary =
    "%s: the backup's own member has the temporary name of another";
// %s: owner and group ("www-data:www-data"), the first file, what they become.
inline constexpr std::string_view kOwnerChanges =
    "%s files owned by %s (first: %s) would become %s; run as root or as their owner, or add "
    "--no-same-owner to accept that";
// The singular form takes three arguments, not four: the count is part of the text, and owner,
// file and new owner move up one place.
inline constexpr std::string_view kOwnerChangesOne =
    "1 file owned by %s (%s) would become %s; run as root or as its owner, or add "
    "--no-same-owner to accept that";
inline constexpr std::string_view kNeedsSpace = "the restore needs %s MB free, %s MB are free";
inline constexpr std::string_view kAFolder = "a folder";
inline constexpr std::string_view kAFile = "a file";
inline constexpr std::string_view kALink = "a link";
inline constexpr std::string_view kASpecialFile = "a special file";
inline constexpr std::string_view kBytesDiffer = "the bytes differ";
// Why a file cannot be replaced; a clash names the file first.
inline constexpr std::string_view kClashBecause = "%s: %s";
inline constexpr std::string_view kReadOnlyFile =
    "the file there is read-only; clear its read-only attribute to replace it";
// Windows can give a file a second, 8.3 name such as PROGRA~1; writing to that name would reach a
// file the backup does not name.
inline constexpr std::string_view kShortNameOfAnother = "the name is another file's short name";
inline constexpr std::string_view kOpenElsewhere =
    "it is open in another program; close it and run the restore again";
inline constexpr std::string_view kEncryptedFile =
    "the file there is encrypted, and its replacement would not be";
inline constexpr std::string_view kLinkToFolder = "a link to a folder where the backup has a file";

// Member selection.
inline constexpr std::string_view kNoMemberMatches = "no member matches: %s";
inline constexpr std::string_view kNoSuchMember = "no such member: %s";

// Threads and memory.
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kCannotStartThread = "cannot start a thread: %s";
// The core never throws, so even an unforeseen failure needs a text to travel as an Error.
inline constexpr std::string_view kUnexpectedFailure = "unexpected failure: %s";

// Progress accounting.
inline constexpr std::string_view kCancelled = "Extraction was cancelled";

}  // namespace kivpak::msg
