// An extraction killed outright, at any moment, is resumed by a restore over
// what it left: every file at its final name is complete, so the second run
// may trust what it finds, and the temporary files it left go.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "backup_builder.h"
#include "compress.h"
#include "site_files.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

namespace fsys = std::filesystem;

// Every entry below out by relative path: a file's bytes and time, or
// "<folder>". The backup's package.json is no part of a site: a restore over
// files leaves it out.
std::map<std::string, std::string> treeOf(const fsys::path& out) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fsys::recursive_directory_iterator(out)) {
    const std::string relative = e.path().lexically_relative(out).generic_string();
    if (e.is_directory()) {
      tree[relative] = "<folder>";
    } else {
      tree[relative] = fixture::readFile(e.path()) + " @" +
                       std::to_string(e.last_write_time().time_since_epoch().count());
    }
  }
  tree.erase("package.json");
  return tree;
}

int runToEnd(const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(KIVPAK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Resume, AKilledExtractionIsResumedExactly) {
  fixture::tempDir dir;
  fixture::backupBuilder backup;
  backup.file("", "package.json", R"({"compression":"zlib"})", 1700000000);
  std::mt19937 random(7);
  for (int i = 0; i < 250; ++i) {
    // Four letters at random, two bits each: sixteen to a draw.
    std::string data(static_cast<std::size_t>(random() % 160000), '\0');
    for (std::size_t at = 0; at < data.size(); at += 16) {
      auto bits = static_cast<std::uint32_t>(random());
      for (std::size_t c = at; c < std::min(at + 16, data.size()); ++c, bits >>= 2) {
        data[c] = static_cast<char>('a' + (bits & 3));
      }
    }
    backup.file("wp-content\\f" + std::to_string(i % 17), "file" + std::to_string(i) + ".txt",
                fixture::zlibCompress(data), 1700000000 + i);
  }
  const std::string path = backup.writeInto(dir);
  const fsys::path fresh = dir.path() / "fresh";
  ASSERT_EQ(runToEnd({"kivpak", "extract", "-q", path, fresh.string()}), 0);
  const std::map<std::string, std::string> expected = treeOf(fresh);

  // Rounds 0 to 5 stop a first extraction, 6 to 9 a restore over an older
  // site, which writes every file before it renames any.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fsys::path out = dir.path() / ("out" + std::to_string(round));
    const bool over = round >= 6;
    std::map<std::string, std::string> older;
    if (over) {
      fsys::copy(fresh, out, fsys::copy_options::recursive);
      for (const auto& e : fsys::recursive_directory_iterator(out)) {
        if (e.is_regular_file()) {
          std::ofstream(e.path(), std::ios::app) << "an older version";
        }
      }
      older = treeOf(out);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char* jobs = round % 2 ? "1" : "3";
      if (over) {
        execl(KIVPAK_BINARY, "kivpak", "extract", "-q", "--overwrite", "always", "--jobs", jobs,
              path.c_str(), out.c_str(), nullptr);
      } else {
        execl(KIVPAK_BINARY, "kivpak", "extract", "-q", "--jobs", jobs, path.c_str(), out.c_str(),
              nullptr);
      }
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (fsys::exists(out)) {
      for (const auto& [name, contents] : treeOf(out)) {
        if (name.find(".kivpak-tmp") != std::string::npos) {
          // A temporary file a kill left is no one's to read.
          EXPECT_EQ(fsys::status(out / name).permissions(), fsys::perms::owner_write) << name;
        } else if (over && contents != "<folder>") {
          EXPECT_TRUE(contents == expected.at(name) || contents == older.at(name))
              << name << " is neither old nor new in full";
        }
      }
    }
    ASSERT_EQ(runToEnd({"kivpak", "extract", "-q", "--overwrite", over ? "always" : "if-changed",
                        path, out.string()}),
              0);
    EXPECT_TRUE(treeOf(out) == expected) << "the resumed tree differs from a fresh one";
    for (const auto& e : fsys::recursive_directory_iterator(out)) {
      EXPECT_EQ(e.path().filename().string().find(".kivpak-tmp"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace kivpak
