/*
 * Collects finished temporary files so that one flush serves many of them, then renames each to
 * its final name in the order added. The caller asks due() and calls commit().
 */
#include "pending_group.h"

#include "archive/messages.h"

namespace kivpak {
void pendingGroup::add(pendingMember member) {
  if (members_.empty()) {
    firstAt_ = clock_();
  }
  // Name and size are read before the move below empties member.
  names_.add(member.entry->name);
  bytes_ += member.file.size();
  members_.push_back(std::move(member));
}

bool pendingGroup::due() const {
  return members_.size() >= kGroupFiles || bytes_ >= kGroupBytes ||
         (!members_.empty() && clock_() - firstAt_ >= kGroupAgeNs);
}

Error pendingGroup::commit() {
  // The group is emptied before anything can fail, so an error leaves no members behind in it.
  std::vector<pendingMember> members = std::move(members_);
  members_.clear();
  names_.clear();
  bytes_ = 0;
  if (members.empty()) {
    return {};
  }
  std::vector<fs::temporaryFile*> files;
  files.reserve(members.size());
  for (pendingMember& m : members) {
    files.push_back(&m.file);
  }
  // Flushing comes before the first rename, so a failed flush puts no final name in place.
  if (Error e = flush_(root_, files)) {
    return fail(msg::kErrorExtracting, {members.front().entry->name, e.message()});
  }
  for (pendingMember& m : members) {
    if (Error e = m.file.rename(m.finalName)) {
      return fail(msg::kErrorExtracting, {m.entry->name, e.message()});
    }
    reporter_.countWritten();
    reporter_.report(m.entry->name, true);
  }
  return {};
}

}  // namespace kivpak
