#pragma once
// A model of the salvage walk for the salvage target to hold the product's
// against: written plainly and on its own, sharing with the product only the
// header's layout and the path rules, which have an oracle of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivpak::fuzz {

struct modelMember {
  std::string name;  // as the path rules give it
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t mtime = 0;
  bool operator==(const modelMember&) const = default;
};

struct modelLoss {
  std::string name;     // the path as stored, or as the path rules give it
  std::int64_t offset;  // of its header
  bool operator==(const modelLoss&) const = default;
};

struct modelWalk {
  std::vector<modelMember> kept;
  std::vector<modelLoss> lost;
  std::vector<modelMember> unsure;             // size damaged: data up to the next header found
  std::optional<std::int64_t> afterEndMarker;  // where bytes after an end marker were named
};

modelWalk walkModel(std::string_view file);

}  // namespace kivpak::fuzz
