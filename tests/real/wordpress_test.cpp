// A real site tree (Debian's wordpress package) packed in every compression
// kind must come back byte for byte, with every modification time, through
// the command line's extract: its own way (a group of files per flush, a
// worker per processor) and the window's (a flush per file, one worker).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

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

class WordPressTree : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(WordPressTree, ExtractsByteForByteWithTimes) {
  const char* tree = std::getenv("KIVPAK_WORDPRESS_TREE");
  ASSERT_NE(tree, nullptr) << "KIVPAK_WORDPRESS_TREE names the unpacked wordpress package";
  const fsys::path root = fsys::path(std::u8string(tree, tree + std::strlen(tree)));
  const std::string kind = std::get<0>(GetParam());
  const bool windowsWay = std::get<1>(GetParam());
  const std::string hint = kind == "gzip" ? "gz" : kind;

  fixture::tempDir dir;
  const std::string path =
      fixture::packTree(root, kind, hint).endMarker().writeInto(dir, "wordpress.kivpak");
  const std::string out = dir.file("out");

  std::ostringstream stdOut;
  std::ostringstream stdErr;
  std::vector<std::string> args{"extract", path, out};
  if (windowsWay) {
    args.insert(args.begin() + 1, {"--flush-each", "--jobs", "1"});
  }
  const int status = cli::run(args, cli::environment{}, stdOut, stdErr);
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
                         testing::Combine(testing::Values("", "zlib", "gzip", "bzip2", "deflate"),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<std::string, bool>>& param) {
                           const std::string kind = std::get<0>(param.param);
                           return (kind.empty() ? std::string("stored") : kind) +
                                  (std::get<1>(param.param) ? "_flushEach" : "_grouped");
                         });

}  // namespace
}  // namespace kivpak
