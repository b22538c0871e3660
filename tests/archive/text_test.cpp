/*
 * Checks the text helpers for trimming, case mapping, comparison and UTF-16 conversion on Unicode
 * text and on bytes that are not valid UTF-8.
 */
#include "archive/text.h"

#include <gtest/gtest.h>

namespace kivpak {
namespace {

TEST(Text, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trimSpace(" \t\r\n\v\f x y \xC2\x85"), "x y");
  // The literal is in pieces because a hex escape takes in every hex digit that follows, and "a"
  // is one.
  EXPECT_EQ(text::trimSpace("\xE3\x80\x80"
                            "a"
                            "\xE2\x80\xA8"),
            "a");  // U+3000, U+2028
  EXPECT_EQ(text::trimSpace("\xE2\x80\x8B"
                            "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is no space
  EXPECT_EQ(text::trimSpace("   "), "");
  EXPECT_EQ(text::trimSpace("\xFF "), "\xFF");
}

TEST(Text, CaseMappingIsUnicodeAndKeepsInvalidBytes) {
  EXPECT_EQ(text::toUpper("con.txt"), "CON.TXT");
  EXPECT_EQ(text::toUpper("ærøå"), "ÆRØÅ");
  EXPECT_EQ(text::toLower("ÆØÅ-ΣΑ"), "æøå-σα");
  EXPECT_EQ(text::toLower("A\xFF"
                          "B"),
            "a\xFF"
            "b");
}

TEST(Text, EqualFold) {
  EXPECT_TRUE(text::equalFold("Package.JSON", "package.json"));
  EXPECT_TRUE(text::equalFold("ÆØÅ", "æøå"));
  EXPECT_FALSE(text::equalFold("package.json", "package.jso"));
  EXPECT_FALSE(text::equalFold("a\xFF", "a\xFE"));
}

TEST(Text, Utf16RoundTripAndReplacement) {
  const std::string mixed = "a/ø/日本/\xF0\x9F\x98\x80";
  EXPECT_EQ(text::toUtf16(mixed), u"a/ø/日本/\U0001F600");
  EXPECT_EQ(text::fromUtf16(text::toUtf16(mixed)), mixed);
  EXPECT_EQ(text::toUtf16("x\xFFy"), u"x\uFFFDy");
  // A surrogate without its partner becomes one U+FFFD, and its neighbours stay.
  EXPECT_EQ(text::fromUtf16(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFDb");
  EXPECT_EQ(text::fromUtf16(std::u16string{char16_t(0xDC00)}), "\uFFFD");
  // The lone \xC3 gives one U+FFFD and the "(" after it survives; the cut-off four-byte character
  // gives one for each of its three bytes.
  EXPECT_EQ(text::validUtf8("ok\xC3(\xF0\x9F\x98"), "ok\uFFFD(\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace kivpak
