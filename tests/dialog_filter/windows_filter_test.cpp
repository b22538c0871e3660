/*
 * Checks the exact UTF-16 units of the filter list, embedded NULs included, for normal, empty and
 * non-ASCII input.
 */
#include "dialog_filter/windows_filter.h"

#include <gtest/gtest.h>

#include <iterator>

namespace kivpak {
namespace {

TEST(WindowsFilter, EachStringClosedByNulAndTheListByAnother) {
  const std::u16string filter = windowsFilter(
      {"Kivpak backup (*.kivpak;*.kivpak.bin)", "*.kivpak;*.kivpak.bin", "All files (*.*)", "*.*"});
  // The literal's own terminator is not part of the list.
  constexpr char16_t kExpected[] =
      u"Kivpak backup (*.kivpak;*.kivpak.bin)\0*.kivpak;*.kivpak.bin\0All files (*.*)\0*.*\0\0";
  EXPECT_EQ(filter, std::u16string(kExpected, std::size(kExpected) - 1));
  // 38 + 22 + 16 + 4 units, each string with its NUL, and one closing NUL.
  EXPECT_EQ(filter.size(), 81u);
  EXPECT_EQ(filter.substr(filter.size() - 5), std::u16string(u"*.*\0\0", 5));
}

TEST(WindowsFilter, EmptyListAndUnicode) {
  EXPECT_EQ(windowsFilter({}), std::u16string(1, u'\0'));
  // The emoji takes two units and the invalid byte becomes U+FFFD: 3 + 3 + 1 = 7.
  EXPECT_EQ(windowsFilter({"\xF0\x9F\x93\xA6", "x\xFF"}),
            std::u16string(u"\U0001F4E6\0x\uFFFD\0\0", 7));
}

}  // namespace
}  // namespace kivpak
