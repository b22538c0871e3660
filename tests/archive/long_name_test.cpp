// NAME.kivpak-tmp does not fit in one name when NAME is near the file
// system's limit: legal members of 245 to 255 bytes once failed with "File
// name too long".
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "extraction/temporary_name.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) {
    s += unit;
  }
  return s;
}

struct nameCase {
  std::string name;
  pathStyle style;
  bool suffixed;
};

TEST(TemporaryName, SuffixedWhileItFitsOtherwiseShort) {
  const nameCase cases[] = {
      {repeat("a", 244), pathStyle::posix, true},
      {repeat("a", 245), pathStyle::posix, false},
      {repeat("a", 255), pathStyle::windows, false},
      // 122 characters of two bytes each: 244 bytes, 122 UTF-16 units.
      {repeat("\xC3\xA6", 122), pathStyle::posix, true},
      {repeat("\xC3\xA6", 123), pathStyle::posix, false},
      {repeat("\xC3\xA6", 244), pathStyle::windows, true},
      {repeat("\xC3\xA6", 245), pathStyle::windows, false},
      {repeat("\xC3\xA6", 255), pathStyle::windows, false},
      // Outside the Basic Multilingual Plane: two UTF-16 units each.
      {repeat("\xF0\x9F\x98\x80", 122), pathStyle::windows, true},
      {repeat("\xF0\x9F\x98\x80", 123), pathStyle::windows, false},
  };
  for (const nameCase& c : cases) {
    bool suffixed = false;
    const std::string first = temporaryName(c.name, 1, c.style, suffixed);
    EXPECT_EQ(suffixed, c.suffixed) << c.name.size() << " bytes";
    if (c.suffixed) {
      EXPECT_EQ(first, c.name + ".kivpak-tmp");
    } else {
      EXPECT_EQ(first, ".kivpak-tmp-1");
      EXPECT_EQ(temporaryName(c.name, 2, c.style, suffixed), ".kivpak-tmp-2");
    }
  }
}

TEST(LongNames, ExtractUpToTheLimit) {
  fixture::tempDir dir;
  backupBuilder b;
  const std::size_t lengths[] = {244, 245, 255};
  for (const std::size_t length : lengths) {
    b.file("d", repeat("n", length - 1) + std::to_string(length % 10), std::to_string(length));
  }
  // A member that already holds the first short name: the next one is used.
  b.file("e", ".kivpak-tmp-1", "squatter").file("e", repeat("m", 250), "m");
  const std::string path = dir.file("backup.kivpak");
  b.writeTo(path);
  const Result<archiveInfo> info = analyzeArchive(path);
  ASSERT_TRUE(info.ok()) << info.error().message();
  std::stop_source stop;
  const extractResult r =
      extractArchive(stop.get_token(), path, dir.file("out"), &info.value(), nullptr);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.filesWritten, 5);
  std::vector<std::uintmax_t> sizes;
  for (const auto& e : fsys::recursive_directory_iterator(dir.path() / "out")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().filename().string().find(".kivpak-tmp-2"), std::string::npos);
      sizes.push_back(e.file_size());
    }
  }
  EXPECT_EQ(sizes.size(), 5u);
  EXPECT_TRUE(fsys::exists(dir.path() / "out" / "e" / ".kivpak-tmp-1"));
  EXPECT_TRUE(fsys::exists(dir.path() / "out" / "d" / (repeat("n", 254) + "5")));
}

}  // namespace
}  // namespace kivpak
