/*
 * Builds message text by putting ready-made strings into a format's placeholders, in order, in one
 * pass.
 */
#include "archive/error.h"

namespace kivpak {

std::string fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if (verb == 's' || verb == 'd' || verb == 'v' || verb == 'w') {
      // A placeholder with no argument left vanishes: "%s: %d" with only "a" gives "a: ". Surplus
      // arguments are ignored.
      if (next != args.end()) {
        out += *next++;
      }
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kivpak
