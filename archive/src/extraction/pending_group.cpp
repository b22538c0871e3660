#include "extraction/pending_group.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_set>

#include "archive/messages.h"
#include "archive/path.h"
#include "extraction/member_writer.h"

namespace kivpak {
namespace {

std::string keyOf(const std::vector<std::string>& names) {
  std::string key;
  for (const std::string& name : names) {
    key += name;
    key += '\\';
  }
  return key;
}

// The block a file system gives a file's data in; a smaller file takes one.
constexpr std::int64_t kDiskBlock = 4096;

bool staysUnwritten(restoreAction action) {
  return action == restoreAction::keep || action == restoreAction::unchanged;
}

}  // namespace

void pendingGroup::add(pendingMember member) {
  if (members_.empty()) {
    firstAt_ = clock_();
  }
  bytes_ +=
      (std::max(member.file.size(), std::int64_t{1}) + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
  members_.push_back(std::move(member));
}

bool pendingGroup::full() const {
  return !holdAll_ && (members_.size() >= filesLimit_ || bytes_ >= bytesLimit_);
}

bool pendingGroup::due() const {
  return full() || (!holdAll_ && !members_.empty() && clock_() - firstAt_ >= limits_.ageNs);
}

Result<std::optional<restoreAction>> pendingGroup::judgeName(const pendingMember& m,
                                                             const fs::folder& where) {
  const std::string path = where.path() + separator(nativeStyle) + m.finalName;
  const Result<fs::entryStatus> now = fs::statusIn(where, m.finalName, path);
  if (!now.ok()) {
    return now.error();
  }
  if (m.expected->kind == fs::fileKind::none ? now.value().kind == fs::fileKind::none
                                             : fs::sameVersion(now.value(), *m.expected)) {
    return std::optional<restoreAction>();
  }
  return std::optional<restoreAction>(on_.judge(m, now.value()));
}

Error pendingGroup::commit(const std::stop_token& ctx) {
  if (Error e = placeSealed()) {
    return e;
  }
  std::vector<pendingMember> members = takeMembers();
  if (members.empty()) {
    return {};
  }
  const Error synced = syncFirst_ ? durable_.syncAll(folders_.root()) : Error{};
  return place(std::move(members), synced, ctx);
}

Error pendingGroup::commitLater(const std::stop_token& ctx) {
  if (!syncFirst_) {
    return commit(ctx);
  }
  if (Error e = placeSealed()) {
    return e;
  }
  if (members_.empty()) {
    return {};
  }
  // Held apart from the task, so that a thread refused leaves them here.
  auto members = std::make_shared<std::vector<pendingMember>>(takeMembers());
  const fs::folder& root = folders_.root();
  const auto syncAndRename = [this, &root, members, ctx] {
    const Error synced = durable_.syncAll(root);
    return renameAll(std::move(*members), synced, ctx);
  };
  try {
    sealed_.emplace(std::async(std::launch::async, syncAndRename));
  } catch (...) {
    // No thread to spare: the group goes into place here.
    std::promise<placement> done;
    done.set_value(syncAndRename());
    sealed_.emplace(done.get_future());
  }
  return {};
}

std::vector<pendingMember> pendingGroup::takeMembers() {
  std::vector<pendingMember> members = std::move(members_);
  members_.clear();
  bytes_ = 0;
  if (!members.empty()) {
    filesLimit_ = std::min(limits_.files, filesLimit_ * 2);
    bytesLimit_ = std::min(limits_.bytes, bytesLimit_ * 2);
  }
  return members;
}

Error pendingGroup::placeSynced() {
  if (!sealed_ || sealed_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return {};
  }
  return placeSealed();
}

Error pendingGroup::placeSealed() {
  if (!sealed_) {
    return {};
  }
  // Taken first: what its thread threw (memory running out) comes once.
  std::future<placement> sealed = std::move(*sealed_);
  sealed_.reset();
  placement done = sealed.get();
  Error e = account(done);
  if (e) {
    members_.clear();  // written after the member that failed
    bytes_ = 0;
  }
  return e;
}

Error pendingGroup::account(placement& done) {
  for (std::size_t i = 0; i < done.turns.size(); ++i) {
    const turn& t = done.turns[i];
    const pendingMember& m = done.members[i];
    if (t.left) {
      on_.left(m, *t.left);
    } else if (t.placed) {
      changed_ = true;
      on_.placed(m, t.replaced);
      reporter_.countWritten();
      reporter_.report(m.entry->name, true);
    }
  }
  if (done.error) {
    failedAt_ = done.failedAt;
  }
  return done.error;
}

pendingGroup::placement pendingGroup::renameAll(std::vector<pendingMember> group,
                                                const Error& synced, const std::stop_token& ctx) {
  placement done{std::move(group), {}, {}};
  std::vector<pendingMember>& members = done.members;
  done.turns.resize(members.size());
  // Member m failed for e, which ends the group there.
  const auto failed = [&](const pendingMember& m, const Error& e) {
    done.failedAt = m.index;
    done.error = memberFailure(ctx, *m.entry, e);
    return done.error;
  };
  const auto endAt = [&](const pendingMember& m, const Error& e) {
    static_cast<void>(failed(m, e));
    return std::move(done);
  };
  if (synced) {
    return endAt(members.front(), synced);
  }
  durable_.beforeRenames();

  // Each folder is checked once, before the first rename into it: one moved
  // out of the destination (or replaced) meanwhile would take the members
  // with it, following its handle. The destination itself is the root
  // handle, and its own move is not seen.
  std::unordered_set<std::string> checked;
  const auto checkFolder = [&](std::size_t at,
                               const std::shared_ptr<const fs::folder>& held) -> Error {
    const fs::folder& where = *held;
    const std::vector<std::string> names = members[at].file.folderNames();
    if (names.empty() || !checked.insert(keyOf(names)).second) {
      return {};
    }
    const Result<bool> still = fs::stillAt(folders_.root(), names, where);
    if (still.ok() && still.value()) {
      return {};
    }
    // What waits there is removed through the handle that still reaches it;
    // the handle stays for members still being written there.
    moved_ = movedFolder{names, held};
    for (std::size_t later = at; later < members.size(); ++later) {
      if (!done.turns[later].left && members[later].file.folderNames() == names) {
        members[later].file.removeIn(where);
      }
    }
    return failed(members[at],
                  still.ok() ? fail(msg::kFolderMoved, {where.path()}) : still.error());
  };
  const auto leave = [&](std::size_t at, const fs::folder& where, restoreAction action) {
    members[at].file.removeIn(where);
    done.turns[at].left = action;
  };

  // Member at's name looked at again in where: empty when it is as the plan
  // found it, else what the rules make of it now (a member they leave as it
  // is goes at once).
  const auto lookAgain = [&](std::size_t at,
                             const fs::folder& where) -> Result<std::optional<restoreAction>> {
    Result<std::optional<restoreAction>> judged = judgeName(members[at], where);
    if (!judged.ok()) {
      return failed(members[at], judged.error());
    }
    if (judged.value() && staysUnwritten(*judged.value())) {
      leave(at, where, *judged.value());
    }
    return judged;
  };

  // Every name looked at again before the first rename, in two phases: most
  // changes the site made meanwhile are settled while nothing has changed.
  for (std::size_t i = 0; holdAll_ && i < members.size(); ++i) {
    const Result<std::shared_ptr<const fs::folder>> where =
        folders_.find(members[i].file.folderNames());
    if (!where.ok()) {
      return endAt(members[i], where.error());
    }
    if (checkFolder(i, where.value())) {
      return done;
    }
    if (members[i].expected) {
      if (const auto judged = lookAgain(i, *where.value()); !judged.ok()) {
        return done;
      }
    }
  }

  // The folder of the member before, found and checked: the members of a
  // folder mostly come one after another.
  std::shared_ptr<const fs::folder> lastWhere;
  std::vector<std::string> lastNames;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (done.turns[i].left) {
      continue;
    }
    pendingMember& m = members[i];
    if (!lastWhere || m.file.folderNames() != lastNames) {
      const Result<std::shared_ptr<const fs::folder>> found = folders_.find(m.file.folderNames());
      if (!found.ok()) {
        return endAt(m, found.error());
      }
      if (checkFolder(i, found.value())) {
        return done;
      }
      lastWhere = found.value();
      lastNames = m.file.folderNames();
    }
    const std::shared_ptr<const fs::folder>& where = lastWhere;
    // A name planned as new is placed without replacing what may have come
    // since; a file planned to be replaced must still be the one the plan saw.
    bool replace = !m.expected || m.expected->kind != fs::fileKind::none;
    if (m.expected && replace) {
      const Result<std::optional<restoreAction>> judged = lookAgain(i, *where);
      if (!judged.ok()) {
        return done;
      }
      if (done.turns[i].left) {
        continue;
      }
      replace = !judged.value() || *judged.value() != restoreAction::create;
    }
    bool taken = false;
    Error renamed = m.file.rename(*where, m.finalName, replace, taken);
    if (renamed && taken) {
      // Something came since the plan: the rules decide about it.
      const std::string path = where->path() + separator(nativeStyle) + m.finalName;
      const Result<fs::entryStatus> now = fs::statusIn(*where, m.finalName, path);
      if (!now.ok()) {
        return endAt(m, now.error());
      }
      const restoreAction action = on_.judge(m, now.value());
      if (staysUnwritten(action)) {
        leave(i, *where, action);
        continue;
      }
      replace = true;
      renamed = m.file.rename(*where, m.finalName, true, taken);
    }
    if (renamed) {
      return endAt(m, renamed);
    }
    m.held = {};  // the rename closed the file
    durable_.renamed(m.entry->name);
    done.turns[i].placed = true;
    done.turns[i].replaced = replace;
  }
  return done;
}

}  // namespace kivpak
