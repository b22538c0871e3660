// The member path rules and the lexical path operations behind them. Input:
// prefix NUL name NUL base NUL target. Property: a name the rules accept
// stays inside the destination in both path styles; every path operation
// returns (a hang is a fault too).
#include <algorithm>
#include <cstdlib>

#include "archive/entry_name.h"
#include "archive/path.h"
#include "fuzz_input.h"

namespace {

using kivpak::pathStyle;

void checkInside(const std::string& name, pathStyle style) {
  const std::string destination = style == pathStyle::windows ? "C:\\out" : "/srv/out";
  std::string relative = name;  // backslashes separate folders
  if (style == pathStyle::posix) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
  }
  const std::string target = kivpak::joinPath(destination, relative, style);
  const std::optional<std::string> back = kivpak::relativePath(destination, target, style);
  const std::string climb = std::string("..") + kivpak::separator(style);
  if (!back || *back == "." || *back == ".." || back->starts_with(climb) ||
      kivpak::isAbsolutePath(*back, style)) {
    std::abort();
  }
}

void exercise(std::string_view base, std::string_view target, pathStyle style) {
  (void)kivpak::relativePath(base, target, style);
  (void)kivpak::cleanPath(target, style);
  (void)kivpak::parentPath(target, style);
  (void)kivpak::baseName(target, style);
  (void)kivpak::isAbsolutePath(target, style);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> part = kivpak::fuzz::parts(data, size, 4);
  const kivpak::Result<std::string> name = kivpak::secureEntryName(part[0], part[1]);
  if (name.ok()) {
    checkInside(name.value(), pathStyle::posix);
    checkInside(name.value(), pathStyle::windows);
  }
  for (const pathStyle style : {pathStyle::posix, pathStyle::windows}) {
    exercise(part[2], part[3], style);
    exercise(part[3], part[2], style);
  }
  return 0;
}
