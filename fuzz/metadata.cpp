// The metadata reader: any document, however deep or damaged, gives hints
// or none; the compression hint comes back trimmed and lower-cased, and it
// maps to a compression name exactly as the table below says, or fails
// naming it.
#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/metadata.h"

namespace {

// What every backup writer has been seen to put there, and what it means.
constexpr std::pair<std::string_view, std::string_view> kCompressionNames[] = {
    {"", ""},         {"0", ""},        {"off", ""},        {"none", ""},
    {"false", ""},    {"disabled", ""}, {"gz", "zlib"},     {"gzip", "zlib"},
    {"zlib", "zlib"}, {"bz2", "bzip2"}, {"bzip2", "bzip2"}, {"deflate", "deflate"},
};

bool isWhiteSpace(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) {
    return true;
  }
  const utf8proc_category_t category = utf8proc_category(c);
  return c >= 0x80 && (category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
                       category == UTF8PROC_CATEGORY_ZP);
}

// Aborts unless the hint has no white space at either end and no code point
// that lower-cases to another. Bytes that are no UTF-8 stand for themselves.
void requireTrimmedLowerCase(std::string_view hint) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(hint.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(hint.size());
  bool first = true;
  utf8proc_int32_t last = -1;
  while (at < size) {
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
    if (length <= 0) {
      c = -1;
      ++at;
    } else {
      at += length;
    }
    if (c >= 0 && utf8proc_tolower(c) != c) {
      std::abort();  // not lower-cased
    }
    if (first && c >= 0 && isWhiteSpace(c)) {
      std::abort();  // white space in front
    }
    first = false;
    last = c;
  }
  if (last >= 0 && isWhiteSpace(last)) {
    std::abort();  // white space behind
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kivpak::metadataHints hints =
      kivpak::archiveMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
  requireTrimmedLowerCase(hints.compression);
  const kivpak::Result<std::string> name = kivpak::normalizedCompression(hints.compression);
  for (const auto& [hint, expected] : kCompressionNames) {
    if (hint == hints.compression) {
      if (!name.ok() || name.value() != expected) {
        std::abort();  // a known name maps elsewhere
      }
      return 0;
    }
  }
  const std::string tail = ": " + hints.compression;
  if (name.ok() || !name.error().message().ends_with(tail)) {
    std::abort();  // an unknown name must fail, naming it
  }
  return 0;
}
