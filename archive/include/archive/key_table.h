#pragma once
// Positions 0..count-1 grouped by a key each one has (a member's name as the
// file system compares it, say), held as one table of 16 bytes a position
// sorted by the keys' hashes. A hash map of the keys would hold a copy of
// every key besides, over a hundred bytes a member: too much for a backup of
// a million members. Keys are computed again where hashes meet.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivpak {

class keyTable {
 public:
  // Position i's key: a view of scratch, or of anything that outlives the
  // table.
  using keyFunc = std::function<std::string_view(std::size_t i, std::string& scratch)>;
  using hashFunc = std::function<std::uint64_t(std::string_view)>;

  // hash: for tests that need keys to meet; the standard one otherwise.
  keyTable(std::size_t count, keyFunc key, hashFunc hash = {});

  // Calls each with every set of positions that share a key, in ascending
  // order; the sets come in no particular order.
  void forEachGroup(const std::function<void(std::span<const std::size_t>)>& each) const;

  // Whether some position has this key.
  bool contains(std::string_view key) const;

 private:
  struct slot {
    std::uint64_t hash;
    std::uint32_t position;
    std::uint32_t next;  // the table index where the next key starts
  };
  keyFunc key_;
  hashFunc hash_;
  std::vector<slot> slots_;  // by hash, then key, then position
};

}  // namespace kivpak
