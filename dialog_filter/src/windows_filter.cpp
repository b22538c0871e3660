/*
 * Joins the converted strings into one buffer: "A" and "B" become A, NUL, B, NUL, NUL.
 */
#include "dialog_filter/windows_filter.h"

#include "archive/text.h"

namespace kivpak {

std::u16string windowsFilter(const std::vector<std::string>& strings) {
  std::u16string filter;
  for (const std::string& s : strings) {
    filter += text::toUtf16(s);
    filter += u'\0';
  }
  filter += u'\0';
  return filter;
}

}  // namespace kivpak
