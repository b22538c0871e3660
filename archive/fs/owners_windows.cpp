#include "fs/owners.h"
#include "fs/security_windows.h"

namespace kivpak::fs {

// Owners here are numbers standing for SIDs (win::sidNumber); the group
// plays no part in who may open a file, and is never looked at.
std::pair<std::int64_t, std::int64_t> ownersOfReplacement(std::int64_t owner, std::int64_t group) {
  if (owner < 0 || win::mayKeepOwners()) {
    return {owner, group};
  }
  return {win::ownerOfNewFiles(), group};
}

std::string ownersText(std::int64_t owner, std::int64_t group) {
  if (group < 0) {
    return win::accountName(owner);
  }
  return win::accountName(owner) + ":" + win::accountName(group);
}

}  // namespace kivpak::fs
