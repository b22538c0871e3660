/*
 * Works out which ids a replacement file ends up with and turns ids into text. Without the right
 * to set owners, the answer rests on the process's effective ids and group list. Names come from a
 * fresh scan of the table on each call, and an unreadable table gives digits rather than an error.
 */
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

#include "fs/file.h"
#include "fs/owners.h"

namespace kivpak::fs {
namespace {

bool isMemberOf(gid_t group) {
  // Checked apart because getgroups may leave the effective group out of its list.
  if (group == ::getegid()) {
    return true;
  }
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) {
    return false;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A failed call returns -1, so the loop below never runs and the answer is no.
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) {
      return true;
    }
  }
  return false;
}

// The name a table of "name:password:id:..." lines gives id, or its number.
std::string nameIn(const char* table, std::int64_t id) {
  const std::string number = std::to_string(id);
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    const std::size_t third = line.find(':', second + 1);
    // Without a third colon the count is huge and substr stops at the line's end: "staff:x:50"
    // still gives "50".
    if (std::string_view(line).substr(second + 1, third - second - 1) == number) {
      return line.substr(0, first);
    }
  }
  return number;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> ownersOfReplacement(std::int64_t owner, std::int64_t group) {
  if (canSetOwners()) {
    return {owner, group};
  }
  const std::int64_t user = static_cast<std::int64_t>(::geteuid());
  // The sign test comes first so that -1 is never cast to a gid_t.
  const bool keepsGroup = group < 0 || isMemberOf(static_cast<gid_t>(group));
  return {owner < 0 ? owner : user, keepsGroup ? group : static_cast<std::int64_t>(::getegid())};
}

std::string ownersText(std::int64_t owner, std::int64_t group) {
  return nameIn("/etc/passwd", owner) + ":" + nameIn("/etc/group", group);
}

}  // namespace kivpak::fs
