#include "archive/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kivpak {
namespace {

using namespace std::string_literals;

struct nameCase {
  std::string prefix;
  std::string name;
  std::string result;  // the path, or the error text when error is set
  bool error;
};

nameCase ok(std::string prefix, std::string name, std::string path) {
  return {std::move(prefix), std::move(name), std::move(path), false};
}
nameCase bad(std::string prefix, std::string name, std::string message) {
  return {std::move(prefix), std::move(name), std::move(message), true};
}

void check(const nameCase& c) {
  SCOPED_TRACE(testing::PrintToString(c.prefix) + " + " + testing::PrintToString(c.name));
  const Result<std::string> r = secureEntryName(c.prefix, c.name);
  if (c.error) {
    ASSERT_FALSE(r.ok()) << r.value();
    EXPECT_EQ(r.error().message(), c.result);
  } else {
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), c.result);
  }
}

TEST(SecureEntryName, JoinsPrefixAndNameWithBackslashes) {
  const nameCase cases[] = {
      ok("", "index.php", "index.php"),
      ok(".", "index.php", "index.php"),
      ok("wp-content\\themes", "style.css", "wp-content\\themes\\style.css"),
      ok("wp-content/themes", "style.css", "wp-content\\themes\\style.css"),
      ok("wp-content/themes\\x", "a.css", "wp-content\\themes\\x\\a.css"),
      ok("a", " lead.txt", "a\\ lead.txt"),  // a leading space is fine
      ok("bilder/vår", "ærlig-øl.jpg", "bilder\\vår\\ærlig-øl.jpg"),
      ok("日本", "файл.txt", "日本\\файл.txt"),
      ok("", "del\x7F.txt", "del\x7F.txt"),          // DEL is not a control below 32
      ok("", "bad\xFF\xFE.txt", "bad\xFF\xFE.txt"),  // invalid UTF-8 is no control
      ok("", ".htaccess", ".htaccess"),
      ok("", "..a", "..a"),
  };
  for (const nameCase& c : cases) {
    check(c);
  }
}

TEST(SecureEntryName, RefusesWithTheFirstRuleThatFails) {
  const nameCase cases[] = {
      // The name alone.
      bad("", "", "invalid filename"),
      bad("dir", "a/b", "invalid filename"),
      bad("dir", "a\\b", "invalid filename"),
      bad("/abs", "a/b", "invalid filename"),  // the name goes before the prefix
      // Absolute prefixes.
      bad("/var/www", "a", "absolutt sti i arkivet"),
      bad("\\var", "a", "absolutt sti i arkivet"),
      bad("\\\\server\\share", "a", "absolutt sti i arkivet"),
      bad("C:\\site", "a", "filename unsupported on Windows: C:/site/a"),
      // NUL anywhere, before any segment rule.
      bad("..", "a\0b"s, "invalid NUL byte in file path"),
      bad("d\0r"s, "a", "invalid NUL byte in file path"),
      // Empty, "." and ".." segments.
      bad("./wp", "a", "unsafe archive path: ./wp/a"),
      bad("wp/", "a", "unsafe archive path: wp//a"),
      bad("wp//x", "a", "unsafe archive path: wp//x/a"),
      bad("wp/../..", "a", "unsafe archive path: wp/../../a"),
      bad("wp", "..", "unsafe archive path: wp/.."),
      bad("", ".", "unsafe archive path: ."),
      // Windows characters and endings.
      bad("", "...", "filename unsupported on Windows: ..."),
      bad("dir ", "a", "filename unsupported on Windows: dir /a"),
      bad("dir.", "a", "filename unsupported on Windows: dir./a"),
      bad("", "a<b", "filename unsupported on Windows: a<b"),
      bad("", "a>b", "filename unsupported on Windows: a>b"),
      bad("", "a:b", "filename unsupported on Windows: a:b"),
      bad("", "a\"b", "filename unsupported on Windows: a\"b"),
      bad("", "a|b", "filename unsupported on Windows: a|b"),
      bad("", "a?b", "filename unsupported on Windows: a?b"),
      bad("", "a*b", "filename unsupported on Windows: a*b"),
      // Controls.
      bad("", "tab\there", "invalid filename: tab\there"),
      bad("x\x1F", "a", "invalid filename: x\x1F/a"),
      // Devices.
      bad("", "con", "reserved Windows filename: con"),
      bad("", "Con.txt", "reserved Windows filename: Con.txt"),
      bad("", "nul.tar.gz", "reserved Windows filename: nul.tar.gz"),
      bad("", "com1.log", "reserved Windows filename: com1.log"),
      bad("", "LPT9", "reserved Windows filename: LPT9"),
      bad("", "prn", "reserved Windows filename: prn"),
      bad("site/aux", "index.php", "reserved Windows filename: site/aux/index.php"),
  };
  for (const nameCase& c : cases) {
    check(c);
  }
}

TEST(SecureEntryName, AllowsNamesThatOnlyLookLikeDevices) {
  for (const char* name : {"COM0", "LPT0", "com10", "console", "conin$", "a.con", "connection",
                           "nul_", "auxiliary.txt", "lpt"}) {
    check(ok("", name, name));
  }
}

// Regression: Windows also opens a device for COM and LPT with a superscript
// digit, and for a device name followed by spaces before the extension; such a
// member would have been written into the device instead of a file.
TEST(SecureEntryName, RefusesEveryNameWindowsTreatsAsADevice) {
  for (const char* name : {"COM\u00B9", "com\u00B2.txt", "LPT\u00B3", "lpt\u00B9.log", "nul .txt",
                           "COM1 .log", "con  .tar.gz", "Aux .x"}) {
    check(bad("", name, std::string("reserved Windows filename: ") + name));
  }
  check(bad("d/com\u00B9", "x", "reserved Windows filename: d/com\u00B9/x"));
  for (const char* name : {"COM\u2074", "COM\u00B9\u00B9", " nul.txt", "nul x.txt", "LPT0 .txt"}) {
    check(ok("", name, name));
  }
}

TEST(SecureEntryName, FirstFaultySegmentFromTheLeftDecides) {
  const nameCase cases[] = {
      bad("a:b/..", "c",
          "filename unsupported on Windows: a:b/../c"),     // bad character in segment 1
      bad("../a:b", "c", "unsafe archive path: ../a:b/c"),  // climbing out in segment 1
      bad("con/..", "c", "reserved Windows filename: con/../c"),
      bad("x\ty/con", "c", "invalid filename: x\ty/con/c"),
  };
  for (const nameCase& c : cases) {
    check(c);
  }
}

TEST(SecureEntryName, WithinOneSegmentTheRulesGoInOrder) {
  const nameCase cases[] = {
      bad("", "..", "unsafe archive path: .."),  // dot segment, though it also ends in "."
      bad("", "a\t:", "filename unsupported on Windows: a\t:"),  // characters before controls
      bad("", "con:", "filename unsupported on Windows: con:"),  // characters before devices
      bad("", "con.a\tb", "invalid filename: con.a\tb"),         // controls before devices
  };
  for (const nameCase& c : cases) {
    check(c);
  }
}

}  // namespace
}  // namespace kivpak
