#include "extraction/pending_group.h"

#include "extraction/member_writer.h"

namespace kivpak {

void pendingGroup::add(pendingMember member) {
  if (members_.empty()) {
    firstAt_ = clock_();
  }
  bytes_ += member.file.size();
  members_.push_back(std::move(member));
}

bool pendingGroup::due() const {
  return members_.size() >= limits_.files || bytes_ >= limits_.bytes ||
         (!members_.empty() && clock_() - firstAt_ >= limits_.ageNs);
}

Error pendingGroup::commit(const std::stop_token& ctx) {
  std::vector<pendingMember> members = std::move(members_);
  members_.clear();
  bytes_ = 0;
  if (members.empty()) {
    return {};
  }
  const auto failed = [&](const pendingMember& m, const Error& e) {
    failedAt_ = m.index;
    return memberFailure(ctx, *m.entry, e);
  };
  if (syncFirst_) {
    if (Error e = durable_.syncAll(folders_.root())) {
      return failed(members.front(), e);
    }
  }
  for (pendingMember& m : members) {
    const Result<std::shared_ptr<const fs::folder>> where = folders_.find(m.file.folderNames());
    if (!where.ok()) {
      return failed(m, where.error());
    }
    if (Error e = m.file.rename(*where.value(), m.finalName)) {
      return failed(m, e);
    }
    durable_.renamed(m.entry->name);
    placed_(m);
    reporter_.countWritten();
    reporter_.report(m.entry->name, true);
  }
  return {};
}

}  // namespace kivpak
