/*
 * Finds the placed members whose file took the place of an earlier member's. Names are grouped by
 * their lower-case form, so the file system is asked only about spellings that could meet, and its
 * answer decides. The files must already be at the destination for that answer to count.
 */
#include "job/replaced_members.h"

#include <algorithm>

#include "archive/files.h"
#include "archive/key_table.h"
#include "archive/path.h"
#include "archive/text.h"

namespace kivpak {
Result<std::vector<std::string>> replacedMembers(std::span<const archiveEntry* const> placed,
                                                 const std::string& destination) {
  const keyTable byFolded(placed.size(), [&](std::size_t i, std::string& scratch) {
    scratch = text::toLower(placed[i]->name);
    return std::string_view(scratch);
  });
  std::vector<std::size_t> replacing;
  Error failed;
  byFolded.forEachGroup([&](std::span<const std::size_t> same) {
    if (failed) {
      return;
    }
    // Every spelling of the name met so far, in archive order.
    std::vector<const std::string*> met;
    for (const std::size_t at : same) {
      const std::string& name = placed[at]->name;
      // An identical spelling needs no look at the disk.
      bool replaces = std::any_of(met.begin(), met.end(),
                                  [&](const std::string* earlier) { return *earlier == name; });
      for (std::size_t i = 0; !replaces && !failed && i < met.size(); ++i) {
        const Result<bool> sameOne =
            sameFile(memberPath(destination, *met[i]), memberPath(destination, name));
        if (!sameOne.ok()) {
          failed = sameOne.error();
        } else {
          replaces = sameOne.value();
        }
      }
      if (replaces) {
        replacing.push_back(at);
      } else {
        // For "A.txt", "a.txt", "A.txt", the last two are replacing where case is ignored, but
        // just the third where it matters.
        met.push_back(&name);
      }
    }
  });
  if (failed) {
    return failed;
  }
  // Groups are handled one after another, so their indices must be sorted back into the order of
  // placed.
  std::sort(replacing.begin(), replacing.end());
  std::vector<std::string> replaced;
  for (const std::size_t at : replacing) {
    replaced.push_back(placed[at]->name);
  }
  return replaced;
}

}  // namespace kivpak
