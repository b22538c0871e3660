/*
 * Checks how compression and encryption hints are found in a JSON document, and how a compression
 * hint becomes one of the supported names. The two steps are tested apart: archiveMetadata returns
 * the hint trimmed and in lower case but otherwise as written, so "bz2" stays "bz2", and
 * normalizedCompression then maps it to "bzip2" or refuses it.
 */
#include "archive/metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace kivpak {
namespace {

// An empty compression means that no hint is expected.
struct hintCase {
  std::string document;
  std::string compression;
  bool encrypted;
};

TEST(ArchiveMetadata, FindsHintsUnderEveryKeySpellingAndDepth) {
  // Keys match whatever their case and with a hyphen or underscore inside. An object as the value
  // is searched for a type, algorithm or method; a value that is not text gives no hint.
  const hintCase cases[] = {
      {R"({"compression": "GZip "})", "gzip", false},
      {R"({"Compression": "zlib"})", "zlib", false},
      {R"({"COMPRESS": "bz2"})", "bz2", false},
      {R"({"com-press": "deflate"})", "deflate", false},
      {R"({"com_press": "Deflate"})", "deflate", false},
      {R"({"Is_Encrypted": true})", "", true},
      {R"({"is-encrypted": true})", "", true},
      {R"({"ENCRYPTION": true})", "", true},
      {R"({"a": {"b": [{"c": {"encrypted": true}}]}})", "", true},
      {R"([{"x": {"compression": "zlib"}}])", "zlib", false},
      {R"({"options": {"compression": {"type": "bzip2"}}})", "bzip2", false},
      {R"({"compression": {"Algorithm": "BZIP2"}})", "bzip2", false},
      {R"({"compression": {"METHOD": "gz"}})", "gz", false},
      {R"({"compression": {"type": 3}})", "", false},
      {R"({"compression": {}})", "", false},
      {R"({"compression": 1})", "", false},
      {R"({"compression": true})", "", false},
      {R"({"compression": null})", "", false},
      {R"({"compression": ""})", "", false},
  };
  for (const hintCase& c : cases) {
    SCOPED_TRACE(c.document);
    const metadataHints h = archiveMetadata(c.document);
    EXPECT_EQ(h.compression, c.compression);
    EXPECT_EQ(h.encrypted, c.encrypted);
  }
}

TEST(ArchiveMetadata, EnabledFlagsAndOffWords) {
  // Only a JSON false under "enabled" or "Enabled" switches a hint off; the text "no" does not. As
  // a plain value, "off", "false", "none", "0" and blanks mean not encrypted, while other text
  // such as "no" or "disabled" counts as encrypted. Numbers and arrays do not count. A disabled
  // encryption object is still searched, so an encrypted entry inside it stands.
  const hintCase cases[] = {
      {R"({"compression": {"enabled": false, "type": "gzip"}})", "", false},
      {R"({"compression": {"Enabled": false, "type": "gzip"}})", "", false},
      {R"({"compression": {"enabled": "no", "type": "gzip"}})", "gzip", false},
      {R"({"compression": {"enabled": true, "type": "gzip"}})", "gzip", false},
      {R"({"encrypted": "no"})", "", true},
      {R"({"encrypted": "disabled"})", "", true},
      {R"({"encrypted": " OFF "})", "", false},
      {R"({"encrypted": "false"})", "", false},
      {R"({"encrypted": "none"})", "", false},
      {R"({"encrypted": "0"})", "", false},
      {R"({"encrypted": "  "})", "", false},
      {R"({"encrypted": 1})", "", false},
      {R"({"encrypted": false})", "", false},
      {R"({"encrypted": null})", "", false},
      {R"({"encrypted": [true]})", "", false},
      {R"({"encrypted": {}})", "", true},
      {R"({"encrypted": {"enabled": false}})", "", false},
      {R"({"encrypted": {"enabled": true}})", "", true},
      {R"({"encrypted": {"Enabled": false}})", "", false},
      {R"({"encrypted": {"enabled": "x", "Enabled": false}})", "", false},
      {R"({"encrypted": {"ENABLED": false}})", "", true},  // only the two exact keys
      {R"({"encryption": {"enabled": false, "encrypted": true}})", "", true},
      // Never set back to false, in whatever order the walk goes.
      {R"({"a": {"encrypted": true}, "b": {"encrypted": false}})", "", true},
      {R"({"b": {"encrypted": false}, "a": {"encrypted": true}})", "", true},
  };
  for (const hintCase& c : cases) {
    SCOPED_TRACE(c.document);
    const metadataHints h = archiveMetadata(c.document);
    EXPECT_EQ(h.compression, c.compression);
    EXPECT_EQ(h.encrypted, c.encrypted);
  }
}

TEST(ArchiveMetadata, LaterAndInnerCompressionEntriesStand) {
  // Of several hints, the one met last wins, and one nested in a compression object beats that
  // object's own type. A blank text replaces the earlier hint and trims to nothing, whereas an
  // empty text is passed over and leaves "gzip" in place.
  const hintCase cases[] = {
      {R"([{"compression": "gzip"}, {"compression": "bzip2"}])", "bzip2", false},
      {R"([{"compression": "gzip"}, {"compression": "   "}])", "", false},
      {R"([{"compression": "gzip"}, {"compression": ""}])", "gzip", false},
      {R"({"compression": {"type": "gzip", "compression": "bzip2"}})", "bzip2", false},
      {R"({"compression": {"type": "gzip", "x": {"compress": "deflate"}}})", "deflate", false},
  };
  for (const hintCase& c : cases) {
    SCOPED_TRACE(c.document);
    // The encrypted column is not compared here.
    EXPECT_EQ(archiveMetadata(c.document).compression, c.compression);
  }
}

TEST(ArchiveMetadata, DocumentsThatAreNotJsonGiveNoHints) {
  // Some of these hold a readable hint before the fault, such as text after the closing brace or a
  // trailing comma. The document is refused as a whole, so that hint must not come through.
  for (const std::string& document :
       {std::string(), std::string("{"), std::string(R"({"encrypted": true} x)"),
        std::string(R"({"encrypted": true}{})"), std::string("\xFF\xFE"),
        std::string(R"({"compression": "gzip",})")}) {
    SCOPED_TRACE(document);
    const metadataHints h = archiveMetadata(document);
    EXPECT_EQ(h.compression, "");
    EXPECT_FALSE(h.encrypted);
  }
}

// Regression: a walk that recursed once per level overflowed the stack on a
// small hostile document.
TEST(ArchiveMetadata, DeeplyNestedDocumentDoesNotOverflowTheStack) {
  // Each round adds an object and an array, which makes 800000 levels in about 3.2 MB.
  constexpr int kDepth = 400000;
  std::string document;
  for (int i = 0; i < kDepth; ++i) {
    document += R"({"a":[)";
  }
  // The hints sit at the innermost level, so finding them shows that the walk went all the way
  // down.
  document += R"({"encrypted": true, "compression": "bz2"})";
  // The closers must balance the openers exactly, since a document that is not valid JSON gives no
  // hints and the checks below would fail.
  for (int i = 0; i < kDepth; ++i) {
    document += "]}";
  }
  const metadataHints h = archiveMetadata(document);
  EXPECT_TRUE(h.encrypted);
  EXPECT_EQ(h.compression, "bz2");
}

// The name is the mapped compression for accepted hints, and the spelling expected in the message
// for refused ones.
struct compressionCase {
  std::string hint;
  std::string name;
};

TEST(NormalizedCompression, MapsHintsToCompressionNames) {
  // An empty name is a success that stands for no compression. Both "gz" and "gzip" map to "zlib",
  // and tabs and line ends are trimmed like spaces. Here "disabled" is an off word, unlike for the
  // encrypted hint.
  const compressionCase cases[] = {
      {"", ""},
      {"0", ""},
      {"off", ""},
      {"none", ""},
      {"false", ""},
      {"disabled", ""},
      {"DISABLED", ""},
      {" ZLIB ", "zlib"},
      {"gz", "zlib"},
      {"gzip", "zlib"},
      {"zlib", "zlib"},
      {"bz2", "bzip2"},
      {"bzip2", "bzip2"},
      {"deflate", "deflate"},
      {"\tDeflate\n", "deflate"},
  };
  for (const compressionCase& c : cases) {
    SCOPED_TRACE(c.hint);
    const Result<std::string> r = normalizedCompression(c.hint);
    // Stops the test before value() is called on a failed result.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), c.name);
  }
}

TEST(NormalizedCompression, RefusesOtherHintsNamingThemInLowerCase) {
  // "no" is not an off word, so it is refused like an unknown format. "gzip9" shows that the whole
  // hint must match, not just its beginning.
  const compressionCase cases[] = {
      {"xz", "xz"}, {"LZMA", "lzma"}, {" Zstd ", "zstd"}, {"no", "no"}, {"gzip9", "gzip9"},
  };
  for (const compressionCase& c : cases) {
    SCOPED_TRACE(c.hint);
    const Result<std::string> r = normalizedCompression(c.hint);
    ASSERT_FALSE(r.ok());
    // The message carries the trimmed lower-case hint, so " Zstd " is reported as "zstd".
    EXPECT_EQ(r.error().message(), "This backup uses an unsupported compression format: " + c.name);
  }
}

}  // namespace
}  // namespace kivpak
