#pragma once
// Unicode text operations on UTF-8 strings. Bytes that are not valid UTF-8
// are kept as they are by the case mappings and never count as white space.
// All functions are pure and safe to call from any thread.

#include <string>
#include <string_view>

namespace kivpak::text {

// True for the characters with the Unicode White_Space property.
bool isSpace(char32_t c) noexcept;

// The text without white space at either end.
std::string_view trimSpace(std::string_view s) noexcept;

// Unicode simple upper- and lower-case mappings, character by character.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// Equal under simple case folding ("Package.JSON" equals "package.json").
bool equalFold(std::string_view a, std::string_view b) noexcept;

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view s);

// One character of UTF-8 text: its code point, or kInvalid for a byte that
// is not valid UTF-8, and its length in bytes.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;
struct character {
  char32_t c;
  std::size_t length;
};
character characterAt(std::string_view s, std::size_t i) noexcept;

// True for the characters that must not reach a terminal as they stand: the
// controls (C0, DEL, C1), which a terminal obeys, and the invisible and
// direction-changing characters, which make one name look like another.
// Everything kivpak shows, as text or as JSON, escapes these.
bool mustEscape(char32_t c) noexcept;

// The escape for a character of the Basic Multilingual Plane: "\u202e".
std::string unicodeEscape(char32_t c);

// The text as it may safely reach a terminal: every byte that is not valid
// UTF-8 and every ASCII control written out as "\x1b", every other character
// mustEscape() selects as "\u009b"; the rest as it stands.
std::string visible(std::string_view s);

// The number of characters; each byte that is not valid UTF-8 counts as one.
std::size_t codePoints(std::string_view s) noexcept;

// The last n characters (invalid bytes counting one each), as they stand.
std::string_view lastCodePoints(std::string_view s, std::size_t n) noexcept;

// UTF-8 to UTF-16 and back. Invalid UTF-8 and unpaired surrogates each become
// U+FFFD, so both always succeed.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

}  // namespace kivpak::text
