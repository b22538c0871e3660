#pragma once
// What the tests of the real program mounting real backups share: each test
// has its own mount point and cache folder outside the build tree, runs
// every command under a timeout, and unmounts lazily at the end whatever
// happened.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup_builder.h"
#include "command_output.h"
#include "mount_table.h"
#include "temp_dir.h"

namespace kivpak::fixture {

// A root package.json naming compression.
std::string packageJson(const std::string& compression);

// size bytes of PHP-like text, the same for the same seed.
std::string siteText(std::size_t size, unsigned seed);

// The kivpak processes whose command line names path.
std::vector<int> serversOf(const std::string& path);

class mountTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The real program with args (quoted by the caller), its standard output
  // and error together.
  commandRun kivpak(const std::string& args);
  commandRun mountBackup(const std::string& backup);
  std::string backup(const backupBuilder& b) { return b.writeInto(dir_); }
  std::vector<std::filesystem::path> cacheFiles() const;

  tempDir dir_;
  const std::string mountPoint_ = dir_.file("mnt");
  const std::string cache_ = dir_.file("cache");
};

}  // namespace kivpak::fixture
