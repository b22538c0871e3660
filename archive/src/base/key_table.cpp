/*
 * Groups positions that share a key and tells whether a key is present, without keeping the keys:
 * a slot holds a hash, a position and the index where its group ends. The constructor sorts equal
 * keys together; the group walk and the lookup then hop along those indices. Keys are fetched
 * again whenever they are compared, so the key function must keep giving the same key for a
 * position.
 */
#include "archive/key_table.h"

#include <algorithm>

namespace kivpak {

keyTable::keyTable(std::size_t count, keyFunc key, hashFunc hash)
    : key_(std::move(key)), hash_(std::move(hash)) {
  if (!hash_) {
    hash_ = [](std::string_view k) { return std::uint64_t{std::hash<std::string_view>{}(k)}; };
  }
  slots_.reserve(count);
  std::string scratch;
  for (std::size_t i = 0; i < count; ++i) {
    slots_.push_back({hash_(key_(i, scratch)), static_cast<std::uint32_t>(i), 0});
  }
  // Position breaks ties and the stable sort below preserves that, so positions within a group
  // ascend.
  std::sort(slots_.begin(), slots_.end(), [](const slot& a, const slot& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  // Where hashes meet, the keys themselves order the run, so that each key's
  // positions lie together; a run is one key but where hashes collide.
  std::string left;
  // A second buffer, so that fetching one key cannot overwrite the other during a comparison.
  std::string right;
  for (std::size_t start = 0; start < slots_.size();) {
    std::size_t end = start + 1;
    while (end < slots_.size() && slots_[end].hash == slots_[start].hash) {
      ++end;
    }
    const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = slots_.begin() + static_cast<std::ptrdiff_t>(end);
    if (end - start > 1) {
      std::stable_sort(first, last, [&](const slot& a, const slot& b) {
        return key_(a.position, left) < key_(b.position, right);
      });
    }
    for (std::size_t i = start; i < end;) {
      std::size_t next = i + 1;
      while (next < end && key_(slots_[next].position, left) == key_(slots_[i].position, right)) {
        ++next;
      }
      // Every slot of a group gets the group's end: slots 2 to 4 would all store 5.
      for (std::size_t j = i; j < next; ++j) {
        slots_[j].next = static_cast<std::uint32_t>(next);
      }
      i = next;
    }
    start = end;
  }
}

void keyTable::forEachGroup(const std::function<void(std::span<const std::size_t>)>& each) const {
  std::vector<std::size_t> group;
  for (std::size_t i = 0; i < slots_.size(); i = slots_[i].next) {
    group.clear();
    for (std::size_t j = i; j < slots_[i].next; ++j) {
      group.push_back(slots_[j].position);
    }
    each(group);
  }
}

bool keyTable::contains(std::string_view key) const {
  const std::uint64_t hash = hash_(key);
  auto i = static_cast<std::size_t>(
      std::lower_bound(slots_.begin(), slots_.end(), hash,
                       [](const slot& s, std::uint64_t h) { return s.hash < h; }) -
      slots_.begin());
  std::string scratch;
  // The search lands on a group's first slot, so one comparison per group is enough.
  for (; i < slots_.size() && slots_[i].hash == hash; i = slots_[i].next) {
    if (key_(slots_[i].position, scratch) == key) {
      return true;
    }
  }
  return false;
}

}  // namespace kivpak
