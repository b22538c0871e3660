#pragma once
// Messages name members as listings show them, "/" between folders, except
// on Windows, whose window has always shown the backup's "\".

#include <algorithm>
#include <string>

#include "archive/path.h"

namespace kivpak::fixture {

// text, a message whose only "/" separate a member's folders, as this
// system shows it.
inline std::string asShown(std::string text) {
  if (nativeStyle == pathStyle::windows) {
    std::replace(text.begin(), text.end(), '/', '\\');
  }
  return text;
}

}  // namespace kivpak::fixture
