/*
 * Checks grouping and lookup of string keys twice over, once with a null hash function and once
 * with a hash that is 7 for every key. Each test builds a table from a vector of strings through a
 * callback that maps a position to its key, then reads it back by group or by lookup. The strings
 * must outlive the table, which sees them only through that callback.
 */
#include "archive/key_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivpak {
namespace {

using groups = std::vector<std::vector<std::size_t>>;

// The table's groups, in a fixed order for comparing.
groups groupsOf(const keyTable& table) {
  groups found;
  table.forEachGroup(
      [&](std::span<const std::size_t> same) { found.emplace_back(same.begin(), same.end()); });
  // Only the groups are sorted, not the positions inside them, so a wrong order within a group
  // still shows.
  std::sort(found.begin(), found.end());
  return found;
}

keyTable tableOf(const std::vector<std::string>& keys, keyTable::hashFunc hash) {
  // The callback holds the vector by reference and returns views into it, so it has no need of the
  // string it is handed.
  return keyTable(
      keys.size(), [&keys](std::size_t i, std::string&) { return std::string_view(keys[i]); },
      std::move(hash));
}

// Every hash the same, as a crafted backup could make them: the keys alone
// must keep the names apart.
std::uint64_t oneHash(std::string_view) {
  return 7;
}

class KeyTable : public testing::TestWithParam<bool> {
 protected:
  keyTable::hashFunc hash() const { return GetParam() ? keyTable::hashFunc(oneHash) : nullptr; }
};

TEST_P(KeyTable, GroupsEachKeysPositionsInOrder) {
  const std::vector<std::string> keys{"b", "a", "b", "c", "a", "b", ""};
  const keyTable table = tableOf(keys, hash());
  EXPECT_EQ(groupsOf(table), (groups{{0, 2, 5}, {1, 4}, {3}, {6}}));
}

TEST_P(KeyTable, FindsTheKeysItHoldsAndNoOthers) {
  const std::vector<std::string> keys{"wp-content/a.jpg", "index.php", "index.php", ""};
  const keyTable table = tableOf(keys, hash());
  for (const std::string& key : keys) {
    EXPECT_TRUE(table.contains(key)) << key;
  }
  // These differ from a held key by case, by being a part of it, or by a trailing space.
  for (const char* absent : {"Index.php", "wp-content", "a.jpg", "index.php "}) {
    EXPECT_FALSE(table.contains(absent)) << absent;
  }
}

TEST_P(KeyTable, EmptyHoldsNothing) {
  const std::vector<std::string> none;
  const keyTable table = tableOf(none, hash());
  EXPECT_TRUE(groupsOf(table).empty());
  EXPECT_FALSE(table.contains(""));
}

INSTANTIATE_TEST_SUITE_P(Hashes, KeyTable, testing::Bool(), [](const auto& hashes) {
  return hashes.param ? "AllHashesMeet" : "StandardHash";
});

}  // namespace
}  // namespace kivpak
