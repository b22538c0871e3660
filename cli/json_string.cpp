#include "json_string.h"

#include "archive/text.h"

namespace kivpak::cli {

std::string jsonString(std::string_view s) {
  // Made valid before the loop, so that it steps by whole characters; i indexes this copy, whose
  // length may differ from that of s.
  const std::string valid = text::validUtf8(s);
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (std::size_t i = 0; i < valid.size();) {
    const text::character ch = text::characterAt(valid, i);
    switch (ch.c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (text::mustEscape(ch.c)) {
          out += text::unicodeEscape(ch.c);
        } else {
          out.append(valid, i, ch.length);
        }
    }
    i += ch.length;
  }
  out += '"';
  return out;
}

}  // namespace kivpak::cli
