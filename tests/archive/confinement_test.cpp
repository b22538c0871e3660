// Another local user who can write into the destination can plant links in
// it while a job runs. Whatever is planted, nothing is written, renamed or
// retimed outside the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "shown_names.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;
using fixture::backupBuilder;

std::string read(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

struct plantCase {
  std::string name;
  std::string link;         // planted after the first member, relative to the destination
  bool toFolder;            // the link names the outside folder, else the outside file
  std::string second;       // the second member's name (backslash separators)
  std::string errorPrefix;  // empty when the member extracts
};

// The modes that write one member at a time on the calling thread, so that
// a link can be planted between two members.
struct mode {
  const char* name;
  bool grouped;
};
// By its name in test names and failure messages, not as a dump of bytes.
void PrintTo(const mode& m, std::ostream* out) {
  *out << m.name;
}

class PlantedLinks : public testing::TestWithParam<mode> {
 protected:
  void SetUp() override {
    fsys::create_directory(outside_);
    std::ofstream(outside_ / "victim.txt") << "untouched";
    victimTime_ = fsys::last_write_time(outside_ / "victim.txt");
    std::error_code ec;
    fsys::create_symlink(outside_ / "victim.txt", dir_.path() / "probe", ec);
    if (ec) {
      GTEST_SKIP() << "cannot make links here: " << ec.message();
    }
  }

  extractResult extractPlanting(const plantCase& c) {
    const std::string prefix =
        c.second.substr(0, c.second.rfind('\\') == std::string::npos ? 0 : c.second.rfind('\\'));
    const std::string base = c.second.substr(prefix.empty() ? 0 : prefix.size() + 1);
    backupBuilder b;
    b.file("a", "first.txt", "first").file(prefix, base, "second", 1600000000);
    const std::string path = dir_.file("backup.kivpak");
    b.writeTo(path);
    Result<archiveInfo> scanned = analyzeArchive(path);
    EXPECT_TRUE(scanned.ok()) << scanned.error().message();
    info_ = std::move(scanned).value();
    std::stop_source stop;
    // The first report about the first member comes while it is read, after
    // its folder was made and before the second member starts.
    extractOptions options;
    options.groupCommits = GetParam().grouped;
    bool planted = false;
    return extractArchive(
        stop.get_token(), path, out_.string(), &info_,
        [&](const extractProgress& p) {
          if (!planted && p.current == "a\\first.txt") {
            planted = true;
            fsys::create_symlink(c.toFolder ? outside_ : outside_ / "victim.txt", out_ / c.link);
          }
        },
        steadyNanoseconds, options);
  }

  fixture::tempDir dir_;
  fsys::path out_ = dir_.path() / "out";
  fsys::path outside_ = dir_.path() / "elsewhere";
  fsys::file_time_type victimTime_;
  archiveInfo info_;
};

INSTANTIATE_TEST_SUITE_P(Modes, PlantedLinks,
                         testing::Values(mode{"flushEach", false}, mode{"grouped", true}),
                         [](const testing::TestParamInfo<mode>& param) {
                           return std::string(param.param.name);
                         });

TEST_P(PlantedLinks, NothingLandsOutside) {
  const plantCase cases[] = {
      {"folder link at the top", "b", true, "b\\x.txt", "Error extracting b/x.txt: "},
      {"folder link below an existing folder", "a/b", true, "a\\b\\x.txt",
       "Error extracting a/b/x.txt: "},
      {"folder link on the way down", "c", true, "c\\d\\e\\x.txt",
       "Error extracting c/d/e/x.txt: "},
      {"link at the final name is replaced, not followed", "a/x.txt", false, "a\\x.txt", ""},
      {"link at the temporary name", "a/x.txt.kivpak-tmp", false, "a\\x.txt",
       "Cannot create a/x.txt: "},
      {"link at the temporary name of a folder", "a/x.txt.kivpak-tmp", true, "a\\x.txt",
       "Cannot create a/x.txt: "},
  };
  for (const plantCase& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(out_);
    const extractResult r = extractPlanting(c);
    if (c.errorPrefix.empty()) {
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(r.filesWritten, 2);
      EXPECT_FALSE(fsys::is_symlink(out_ / "a" / "x.txt"));
      EXPECT_EQ(read(out_ / "a" / "x.txt"), "second");
    } else {
      EXPECT_TRUE(r.error.message().starts_with(fixture::asShown(c.errorPrefix)))
          << r.error.message();
      EXPECT_EQ(r.filesWritten, 1);
    }
    std::vector<std::string> outsideNames;
    for (const auto& e : fsys::directory_iterator(outside_)) {
      outsideNames.push_back(e.path().filename().string());
    }
    EXPECT_EQ(outsideNames, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(read(outside_ / "victim.txt"), "untouched");
    EXPECT_EQ(fsys::last_write_time(outside_ / "victim.txt"), victimTime_);
  }
}

}  // namespace
}  // namespace kivpak
