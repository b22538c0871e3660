/*
 * Checks how the fixed-width fields of a member header are turned into values: numbers, padded
 * text, and a prefix whose last 8 bytes may be a checksum instead. The number, trimming and
 * pattern rules are tested alone on short strings. The header tests then build a whole header with
 * the fixture, and read it back through memberHeader.
 */
#include "archive/header.h"

#include <gtest/gtest.h>

#include <string>

#include "backup_builder.h"

namespace kivpak {
namespace {

using namespace std::string_literals;

struct numberCase {
  std::string field;
  bool valid;
  // Compared only when valid is true; the 0 in the failing rows is a filler.
  std::int64_t value;
};

TEST(ParseNumber, ReadsFieldsByTheNumberRules) {
  // The s suffix keeps the NULs inside a literal, where a plain C string would end at the first
  // one. Some literals are split so that an escape does not swallow the digits after it: "\02"
  // would be one character.
  const numberCase cases[] = {
      {std::string(14, '\0'), true, 0},
      {"42"s + std::string(12, '\0'), true, 42},
      {"  42"s + std::string(10, '\0'), true, 42},
      {"42 \0\0"s, true, 42},  // space before the NUL padding
      {"\t42\n"s, true, 42},
      {"\xC2\xA0"
       "42\xE2\x80\x83"s,
       true, 42},  // Unicode white space at both ends
      {"99999999999999"s, true, 99999999999999},
      {"00000000000007"s, true, 7},
      {"   "s, true, 0},
      {"4 2"s, false, 0},
      {"+42"s, false, 0},
      {"-42"s, false, 0},
      {"0x2A"s, false, 0},
      {"4.2"s, false, 0},
      {"42\0 "s, false, 0},  // NULs go before white space, so this NUL stays
      {"4\0"
       "2"s,
       false, 0},
      {"\xD9\xA4"s, false, 0},              // a non-ASCII digit
      {"99999999999999999999"s, false, 0},  // longer than any field: no overflow
  };
  for (const numberCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.field));
    const Result<std::int64_t> r = parseNumber(c.field);
    ASSERT_EQ(r.ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(r.value(), c.value);
    } else {
      EXPECT_EQ(r.error().message(), "invalid number in archive header");
    }
  }
}

TEST(TrimField, DropsTrailingNulsAndSpacesOnly) {
  // Spaces and NULs go in whatever order they are mixed, unlike in parseNumber, where a NUL before
  // a last space stays.
  EXPECT_EQ(trimField("style.css \0 \0\0"s), "style.css");
  EXPECT_EQ(trimField("  lead\0in"s + std::string(40, '\0')), "  lead\0in"s);
  EXPECT_EQ(trimField(std::string(300, '\0')), "");
  EXPECT_EQ(trimField(std::string(17, ' ')), "");
}

struct tailCase {
  std::string tail;  // the last 8 bytes of the prefix field
  bool isChecksum;
  std::string prefixEnd;  // what the prefix keeps of the tail when it is no checksum
};

TEST(MemberHeader, ChecksumTailDecidesThePrefixWidth) {
  const tailCase cases[] = {
      {"0123abcd", true, ""},          {"ABCDEF09", true, ""},
      {"aBcD1234", true, ""},          {"0123abc\0"s, false, "0123abc"},  // seven digits and a NUL
      {"0123abcg", false, "0123abcg"},                                    // a letter beyond f
      {"0123 abc", false, "0123 abc"}, {std::string(8, '\0'), false, ""},
  };
  for (const tailCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tail));
    fixture::rawMember m;
    m.name = "f";
    m.prefix = "dir";
    std::string header = fixture::headerBytes(m);
    // Overwrites the last 8 of the prefix field's 4096 bytes, which starts at 4369 - 4088 = 281.
    header.replace(4369, 8, c.tail);
    const memberHeader h(std::span<const char, headerSize>(header.data(), headerSize));
    EXPECT_EQ(h.checksum(), c.isChecksum ? c.tail : "");
    // Without a checksum the field is read at full width, so the NULs between "dir" and the tail
    // are inner ones and stay: 3 + 4085 = 4088 bytes before the tail.
    const std::string padding = c.prefixEnd.empty() ? "" : std::string(4085, '\0');
    EXPECT_EQ(h.prefix(), "dir" + padding + c.prefixEnd);
  }
}

TEST(ChecksumPattern, EightHexDigitsAndNothingElse) {
  for (const char* yes : {"00000000", "abcdefAB", "9F9f9F9f"}) {
    EXPECT_TRUE(checksumPattern.matches(yes)) << yes;
  }
  // The newline and the sign catch a pattern that tolerates a line end, or a check done by a
  // number parser.
  for (const char* no : {"", "0123abc", "0123abcde", "0123abcG", "0123abc\n", "+123abcd"}) {
    EXPECT_FALSE(checksumPattern.matches(no)) << no;
  }
}

TEST(MemberHeader, FullPrefixEndingInHexDigitsIsReadAsPrefixAndChecksum) {
  fixture::rawMember m;
  m.name = "f";
  m.prefix = std::string(4088, 'p');
  m.checksum = "deadBEEF";
  const std::string header = fixture::headerBytes(m);
  const memberHeader h(std::span<const char, headerSize>(header.data(), headerSize));
  EXPECT_EQ(h.checksum(), "deadBEEF");
  EXPECT_EQ(h.prefix(), std::string(4088, 'p'));
  EXPECT_EQ(h.name(), "f");
}

}  // namespace
}  // namespace kivpak
