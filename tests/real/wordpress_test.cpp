// A real site tree (Debian's wordpress package) packed in every compression
// kind must come back byte for byte, with every modification time, through
// the command line's extract.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "pack_tree.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

std::string readAll(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

class WordPressTree : public testing::TestWithParam<std::string> {};

TEST_P(WordPressTree, ExtractsByteForByteWithTimes) {
  const char* tree = std::getenv("KIVPAK_WORDPRESS_TREE");
  ASSERT_NE(tree, nullptr) << "KIVPAK_WORDPRESS_TREE names the unpacked wordpress package";
  const fsys::path root = fsys::path(std::u8string(tree, tree + std::strlen(tree)));
  const std::string kind = GetParam();
  const std::string hint = kind == "gzip" ? "gz" : kind;

  fixture::tempDir dir;
  fixture::backupBuilder backup = fixture::packTree(root, kind, hint);
  backup.endMarker();
  const std::string path = dir.file("wordpress.kivpak");
  backup.writeTo(path);
  const std::string out = dir.file("out");

  std::ostringstream stdOut;
  std::ostringstream stdErr;
  const int status = cli::run({"extract", path, out}, cli::environment{}, stdOut, stdErr);
  ASSERT_EQ(status, 0) << stdErr.str();

  const std::vector<fsys::path> files = fixture::treeFiles(root);
  ASSERT_GT(files.size(), 2000u);
  const std::size_t extra = hint.empty() ? 0 : 1;  // the package.json naming the compression
  EXPECT_EQ(stdOut.str().substr(0, stdOut.str().find(' ')), std::to_string(files.size() + extra));
  EXPECT_EQ(fixture::treeFiles(out).size(), files.size() + extra);
  int mismatches = 0;
  for (const fsys::path& relative : files) {
    const fsys::path extracted = fsys::path(out) / relative;
    const bool same =
        readAll(root / relative) == readAll(extracted) &&
        fixture::modifiedSeconds(root / relative) == fixture::modifiedSeconds(extracted);
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << "differs: " << fixture::utf8(relative);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, WordPressTree,
                         testing::Values("", "zlib", "gzip", "bzip2", "deflate"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param.empty() ? std::string("stored") : param.param;
                         });

}  // namespace
}  // namespace kivpak
