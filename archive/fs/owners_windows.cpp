#include "fs/owners.h"

namespace kivpak::fs {

// Files keep their creator as owner here, and the file layer reports none.
std::pair<std::int64_t, std::int64_t> ownersOfReplacement(std::int64_t owner, std::int64_t group) {
  return {owner, group};
}

std::string ownersText(std::int64_t owner, std::int64_t group) {
  return std::to_string(owner) + ":" + std::to_string(group);
}

}  // namespace kivpak::fs
