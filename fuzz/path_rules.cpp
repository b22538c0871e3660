// The member path rules and the lexical path operations behind them. Input:
// prefix NUL name NUL base NUL target. Properties: a name the rules accept
// stays inside the destination in both path styles, by an oracle that shares
// no code with the product, and the product's join leads there; every path
// operation returns (a hang is a fault too).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry_name.h"
#include "archive/path.h"
#include "fuzz_input.h"

namespace {

using kivpak::pathStyle;

// An oracle of its own, sharing nothing with the product's path code: the
// elements a path names, split on every separator the style knows, with "."
// and ".." resolved on a stack. Nothing when ".." climbs above the start.
std::optional<std::vector<std::string>> resolved(std::string_view path, pathStyle style) {
  std::vector<std::string> stack;
  std::string element;
  const auto push = [&]() {
    if (element == "..") {
      if (stack.empty()) {
        return false;
      }
      stack.pop_back();
    } else if (!element.empty() && element != ".") {
      stack.push_back(element);
    }
    element.clear();
    return true;
  };
  for (const char c : path) {
    if (c == '/' || (style == pathStyle::windows && c == '\\')) {
      if (!push()) {
        return std::nullopt;
      }
    } else {
      element += c;
    }
  }
  if (!push()) {
    return std::nullopt;
  }
  return stack;
}

// Windows compares names without regard to case.
std::string comparable(std::string element, pathStyle style) {
  if (style == pathStyle::windows) {
    std::transform(element.begin(), element.end(), element.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return element;
}

// Windows drops the dots and spaces that end an element, so "..." and ".. "
// lead where ".." does; a colon names a drive or a stream.
bool unsafeOnWindows(std::string_view element) {
  const std::size_t kept = element.find_last_not_of(". ");
  return kept == std::string_view::npos || element.find(':') != std::string_view::npos;
}

// A name the rules accept must name at least one element below the
// destination, climb nowhere, carry no root or drive, and the product's own
// join must lead exactly there.
void checkInside(const std::string& name, pathStyle style) {
  const std::string destination = style == pathStyle::windows ? "C:\\out" : "/srv/out";
  std::string relative = name;  // backslashes separate folders
  if (style == pathStyle::posix) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
  }
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') {
    std::abort();  // rooted
  }
  const std::optional<std::vector<std::string>> below = resolved(relative, style);
  if (!below || below->empty()) {
    std::abort();  // climbs out, or names the destination itself
  }
  if (style == pathStyle::windows) {
    for (const std::string& element : *below) {
      if (unsafeOnWindows(element)) {
        std::abort();  // a drive, a stream, or an element Windows reads as "." or ".."
      }
    }
  }
  std::vector<std::string> expected = *resolved(destination, style);
  expected.insert(expected.end(), below->begin(), below->end());
  const std::optional<std::vector<std::string>> joined =
      resolved(kivpak::joinPath(destination, relative, style), style);
  if (!joined || joined->size() != expected.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (comparable((*joined)[i], style) != comparable(expected[i], style)) {
      std::abort();  // the join leads elsewhere
    }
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
