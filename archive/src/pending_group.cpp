#include "pending_group.h"

#include "archive/extract.h"
#include "archive/messages.h"
#include "archive/text.h"

namespace kivpak {
namespace {

// Every folder of a member's name ("a\b\c" gives "a" and "a\b").
template <class Visit>
void eachFolder(std::string_view name, Visit visit) {
  for (std::size_t at = name.find('\\'); at != std::string_view::npos;
       at = name.find('\\', at + 1)) {
    visit(name.substr(0, at));
  }
}

// A member name's folder ("" at the top) and last element, and the two joined.
std::string folderOf(std::string_view name) {
  const std::size_t at = name.rfind('\\');
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at));
}
std::string_view baseOf(std::string_view name) {
  const std::size_t at = name.rfind('\\');
  return at == std::string_view::npos ? name : name.substr(at + 1);
}
std::string joined(const std::string& folder, const std::string& base) {
  return folder.empty() ? base : folder + "\\" + base;
}

}  // namespace

bool pendingGroup::meets(std::string_view name, std::string_view temporary, bool suffixed) const {
  if (members_.empty()) {
    return false;
  }
  const std::string key = text::toLower(name);
  if (files_.contains(key) || folders_.contains(key)) {
    return true;
  }
  const std::string home = folderOf(key);
  if (suffixed ? files_.contains(joined(home, text::toLower(temporary)))
               : shortNameFolders_.contains(home)) {
    return true;
  }
  bool met = false;
  eachFolder(key,
             [&](std::string_view folder) { met = met || files_.contains(std::string(folder)); });
  return met;
}

void pendingGroup::add(pendingMember member) {
  if (members_.empty()) {
    firstAt_ = clock_();
  }
  const std::string key = text::toLower(member.entry->name);
  eachFolder(key, [&](std::string_view folder) { folders_.emplace(folder); });
  if (baseOf(key).starts_with(kTemporarySuffix)) {
    shortNameFolders_.insert(folderOf(key));
  }
  files_.insert(key);
  bytes_ += member.file.size();
  members_.push_back(std::move(member));
}

bool pendingGroup::due() const {
  return members_.size() >= kGroupFiles || bytes_ >= kGroupBytes ||
         (!members_.empty() && clock_() - firstAt_ >= kGroupAgeNs);
}

Error pendingGroup::commit() {
  std::vector<pendingMember> members = std::move(members_);
  members_.clear();
  files_.clear();
  folders_.clear();
  shortNameFolders_.clear();
  bytes_ = 0;
  if (members.empty()) {
    return {};
  }
  std::vector<fs::temporaryFile*> files;
  files.reserve(members.size());
  for (pendingMember& m : members) {
    files.push_back(&m.file);
  }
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
