#include "job/replaced_members.h"

#include <unordered_map>

#include "archive/files.h"
#include "archive/path.h"
#include "archive/text.h"

namespace kivpak {
Result<std::vector<std::string>> replacedMembers(std::span<const archiveEntry* const> placed,
                                                 const std::string& destination) {
  // Every spelling met so far, by its name folded.
  std::unordered_map<std::string, std::vector<const std::string*>> spellings;
  std::vector<std::string> replaced;
  for (const archiveEntry* entry : placed) {
    std::vector<const std::string*>& met = spellings[text::toLower(entry->name)];
    bool replaces = false;
    for (const std::string* earlier : met) {
      if (*earlier == entry->name) {
        replaces = true;
        break;
      }
    }
    for (std::size_t i = 0; !replaces && i < met.size(); ++i) {
      const Result<bool> same =
          sameFile(memberPath(destination, *met[i]), memberPath(destination, entry->name));
      if (!same.ok()) {
        return same.error();
      }
      replaces = same.value();
    }
    if (replaces) {
      replaced.push_back(entry->name);
    } else {
      met.push_back(&entry->name);
    }
  }
  return replaced;
}

}  // namespace kivpak
