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

// The text as it may safely reach a terminal: every control character (C0,
// DEL, C1) and every byte that is not valid UTF-8 written out as an escape,
// "\x1b" for a byte and "\u009b" for a C1 character; the rest as it stands.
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
