#pragma once
// What the tests of the real program on the packed WordPress tree share:
// running it (or a launcher in front of it) with its output kept, and a
// folder tree taken down to what a restore must get right.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kivpak::fixture {

struct programRun {
  int status = -1;  // the exit status; -1 for a program ended by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (found on PATH) with argv, keeping standard output and error
// in files under scratch. env entries ("NAME=value") are added to the
// environment.
programRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& scratch,
                      const std::vector<std::string>& env = {});

// One entry of a tree as a restore leaves it.
struct entryState {
  char kind = '?';  // f file, d folder, l link, o other
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::int64_t mtime = 0;  // files only
  std::string content;     // a file's bytes, a link's target
  bool operator==(const entryState&) const = default;
};
using treeState = std::map<std::string, entryState>;

// Every entry below root, links not followed, by relative path.
treeState stateOf(const std::filesystem::path& root);

// The paths where two trees differ, at most a few, for a failure message.
std::string differences(const treeState& a, const treeState& b);

}  // namespace kivpak::fixture
