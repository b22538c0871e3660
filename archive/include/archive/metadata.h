#pragma once
// The two facts a backup's root package.json tells about it, and the
// compression names the member writer can decode.

#include <string>
#include <string_view>

#include "archive/error.h"

namespace kivpak {

struct metadataHints {
  std::string compression;  // trimmed and lower-case; empty when none is named
  bool encrypted = false;
  bool parsed = false;  // the document is JSON; when not, the hints above are empty
};

// Reads the compression and encryption hints wherever they stand in the
// document, under the key spellings backups use. Never fails: a document that
// is not valid JSON gives no hints. Pure; any thread; its work is bounded by
// the document's size whatever its nesting depth.
metadataHints archiveMetadata(std::string_view json);

// Compression names, as the member writer understands them.
inline constexpr std::string_view kStored = "";
inline constexpr std::string_view kZlib = "zlib";  // zlib, or gzip when it starts 1F 8B
inline constexpr std::string_view kBzip2 = "bzip2";
inline constexpr std::string_view kDeflate = "deflate";  // raw, no header or trailer

// Maps a compression hint to a compression name, or fails with
// "This backup uses an unsupported compression format: %s" (the hint trimmed
// and lower-cased). Pure; any thread.
Result<std::string> normalizedCompression(std::string_view hint);

// The backup's own metadata files at its root (package.json, multisite.json),
// which every backup stores as they are, whatever its compression.
bool isStoredAsIs(std::string_view name);

}  // namespace kivpak
