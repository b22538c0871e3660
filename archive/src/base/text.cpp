/*
 * Works on text one character at a time: classifies, trims, compares, converts and escapes it.
 * decodeAt gives an invalid byte a length of 1, so a walk over damaged UTF-8 still moves on and
 * ends. What becomes of such a byte is up to the function: case mapping and trimming keep it,
 * validUtf8 and toUtf16 replace it, visible shows its value. fromUtf16 goes the other way and has
 * surrogates to pair instead. No state is kept between calls.
 */
#include "archive/text.h"

#include <utf8proc.h>

namespace kivpak::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i]; an invalid sequence yields -1 and length 1,
// so the caller can pass that byte through or replace it.
struct decoded {
  utf8proc_int32_t cp;
  std::size_t length;
};

// i must be less than s.size(), since s[i] is read before anything is checked. The length is at
// least 1 on each path, which the loops below need in order to end.
decoded decodeAt(std::string_view s, std::size_t i) noexcept {
  const auto first = static_cast<unsigned char>(s[i]);
  if (first < 0x80) {
    return {first, 1};
  }
  utf8proc_int32_t cp = -1;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    return {-1, 1};
  }
  return {cp, static_cast<std::size_t>(n)};
}

void appendUtf8(std::string& out, utf8proc_int32_t cp) {
  // Four bytes are the longest UTF-8 form. cp must be a real code point, so fromUtf16 replaces
  // lone surrogates before it calls this.
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Maps each character; ASCII, which maps to ASCII under both mappings, takes
// a short path without a table lookup.
template <class Map>
std::string mapCase(std::string_view s, Map map, char asciiFrom, char asciiTo) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // Upper and lower case ASCII letters differ in bit 0x20 alone: 'a' 0x61 ^ 0x20 is 'A' 0x41.
      out += c >= asciiFrom && c <= asciiTo ? static_cast<char>(c ^ 0x20) : c;
      ++i;
      continue;
    }
    const decoded d = decodeAt(s, i);
    if (d.cp < 0) {
      out += c;
    } else {
      // One character gives one character, but its UTF-8 length may change, so the size reserved
      // above is an estimate.
      appendUtf8(out, map(d.cp));
    }
    i += d.length;
  }
  return out;
}

// Characters a terminal shows as nothing, or that reorder what follows them:
// "photo" U+202E "gpj.php" shows as "photophp.jpg". The joiners U+200C and
// U+200D are not among them: Persian and Indic names need them.
struct range {
  char32_t first;
  char32_t last;
};
constexpr range kInvisible[] = {
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200B, 0x200B},  // zero width space
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x2028, 0x202E},  // line and paragraph separators, embeddings and overrides
    {0x2060, 0x2060},  // word joiner
    {0x2066, 0x2069},  // isolates
    {0xFEFF, 0xFEFF},  // zero width no-break space
};

}  // namespace

character characterAt(std::string_view s, std::size_t i) noexcept {
  const decoded d = decodeAt(s, i);
  return {d.cp < 0 ? kInvalid : static_cast<char32_t>(d.cp), d.length};
}

bool mustEscape(char32_t c) noexcept {
  // The C0 controls, then DEL together with the C1 controls.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  for (const range& r : kInvisible) {
    if (c >= r.first && c <= r.last) {
      return true;
    }
  }
  return false;
}

// Writes four hex digits from the highest down: U+202E gives 2, 0, 2, e. Only the low 16 bits are
// written, so c must be at most 0xFFFF, as the entries of kInvisible are.
std::string unicodeEscape(char32_t c) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(c >> shift) & 0xF];
  }
  return out;
}

bool isSpace(char32_t c) noexcept {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) {
    return true;
  }
  // The ASCII spaces are dealt with above, and a value past the last code point must not reach the
  // category lookup.
  if (c < 0x80 || c > 0x10FFFF) {
    return false;
  }
  // Beyond the controls above, White_Space is exactly the separators Zs, Zl, Zp.
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// One forward pass: begin stays at the first character that is not a space, end moves past the
// latest one. For two spaces, "ab" and a space, begin is 2 and end is 4. If all is space, begin is
// s.size() and end is 0, which gives an empty view. An invalid byte counts as text.
std::string_view trimSpace(std::string_view s) noexcept {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    if (d.cp < 0 || !isSpace(static_cast<char32_t>(d.cp))) {
      if (begin == s.size()) {
        begin = i;
      }
      end = i + d.length;
    }
    i += d.length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

std::string toUpper(std::string_view s) {
  return mapCase(s, utf8proc_toupper, 'a', 'z');
}
std::string toLower(std::string_view s) {
  return mapCase(s, utf8proc_tolower, 'A', 'Z');
}

// Either mapping may make two characters equal: the Greek sigmas U+03C2 and U+03C3 differ in lower
// case but share one upper case. The offsets advance separately, as matching characters can differ
// in length: the Kelvin sign takes three bytes, "k" one.
bool equalFold(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const decoded x = decodeAt(a, i);
    const decoded y = decodeAt(b, j);
    if (x.cp < 0 || y.cp < 0) {
      // An invalid byte matches nothing but the same invalid byte.
      if (x.cp != y.cp || a[i] != b[j]) {
        return false;
      }
    } else if (x.cp != y.cp && utf8proc_tolower(x.cp) != utf8proc_tolower(y.cp) &&
               utf8proc_toupper(x.cp) != utf8proc_toupper(y.cp)) {
      return false;
    }
    i += x.length;
    j += y.length;
  }
  // A text that is merely the beginning of the other is not equal to it.
  return i == a.size() && j == b.size();
}

std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    if (d.cp < 0) {
      // One replacement for each invalid byte, so a sequence cut off after two bytes gives two.
      // Each takes three bytes, and the result can outgrow the input.
      appendUtf8(out, kReplacement);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string visible(std::string_view s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    if (d.cp < 0 || (d.cp < 0x80 && mustEscape(static_cast<char32_t>(d.cp)))) {
      // An invalid byte or an ASCII control: the byte's value.
      const auto byte = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (mustEscape(static_cast<char32_t>(d.cp))) {
      out += unicodeEscape(static_cast<char32_t>(d.cp));
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::size_t codePoints(std::string_view s) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += decodeAt(s, i).length) {
    ++count;
  }
  return count;
}

// Counts first, then skips from the front: for 3 characters and n = 2, one is skipped. The result
// is a view into s, and the whole of s when n is at least the count.
std::string_view lastCodePoints(std::string_view s, std::size_t n) noexcept {
  const std::size_t total = codePoints(s);
  std::size_t skip = total > n ? total - n : 0;
  std::size_t i = 0;
  for (; skip > 0; --skip) {
    i += decodeAt(s, i).length;
  }
  return s.substr(i);
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    const char32_t cp = d.cp < 0 ? kReplacement : static_cast<char32_t>(d.cp);
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its top bits 0x3D give 0xD83D, its low ten bits 0x200 give
      // 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += d.length;
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate counts only with a low one right after it; the extra step below then passes
    // over the second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      cp = kReplacement;
    }
    appendUtf8(out, static_cast<utf8proc_int32_t>(cp));
  }
  return out;
}

}  // namespace kivpak::text
