// A file restored over a hidden or system file keeps those attributes, but
// never the read-only one, which would refuse its writes and its rename.
#include <windows.h>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "temp_dir.h"

namespace kivpak::fs {
namespace {

TEST(TemporaryFileTraits, KeepsAttributesButReadOnly) {
  const fixture::tempDir dir;
  const Result<folder> root = folder::open(dir.file(""));
  ASSERT_TRUE(root.ok()) << root.error().message();
  fileTraits traits;
  traits.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  traits.mode = 0400;  // no meaning here
  bool taken = false;
  Result<temporaryFile> file =
      temporaryFile::create(root.value(), {}, root.value(), "new.tmp", taken, traits);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_FALSE(file.value().write("data"));
  EXPECT_FALSE(file.value().close());
  const DWORD attributes = GetFileAttributesW((dir.path() / "new.tmp").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(file.value().rename(root.value(), "final"));
}

}  // namespace
}  // namespace kivpak::fs
