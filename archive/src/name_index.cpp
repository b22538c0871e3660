/*
 * Keeps counted sets of lower-cased names so that a new member can be checked against the pending
 * ones by hash lookups instead of a scan. Counts are needed because several pending members can
 * share a folder or a whole name. Each add must be matched by one remove of the same name, or by a
 * clear, for the counts to stay right.
 */
#include "name_index.h"

#include "archive/extract.h"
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

// Entries that reach zero are erased, so contains() alone tells whether a name is still pending.
void nameIndex::change(counts& set, std::string key, int by) {
  const auto it = set.try_emplace(std::move(key), 0).first;
  it->second += by;
  if (it->second <= 0) {
    set.erase(it);
  }
}

void nameIndex::add(std::string_view name) {
  const std::string key = text::toLower(name);
  eachFolder(key, [&](std::string_view folder) { change(folders_, std::string(folder), 1); });
  // Only the folder is kept, since meets asks whether any such name is pending there, not which
  // one.
  if (baseOf(key).starts_with(kTemporarySuffix)) {
    change(shortNameFolders_, folderOf(key), 1);
  }
  change(files_, key, 1);
}

void nameIndex::remove(std::string_view name) {
  const std::string key = text::toLower(name);
  eachFolder(key, [&](std::string_view folder) { change(folders_, std::string(folder), -1); });
  if (baseOf(key).starts_with(kTemporarySuffix)) {
    change(shortNameFolders_, folderOf(key), -1);
  }
  change(files_, key, -1);
}

void nameIndex::clear() {
  files_.clear();
  folders_.clear();
  shortNameFolders_.clear();
}

bool nameIndex::meets(std::string_view name, std::string_view temporary, bool suffixed) const {
  if (files_.empty()) {
    return false;
  }
  const std::string key = text::toLower(name);
  if (files_.contains(key) || folders_.contains(key)) {
    return true;
  }
  const std::string home = folderOf(key);
  // A suffixed temporary name is known exactly and looked up as a path; otherwise any short-form
  // name in the same folder makes the member wait.
  if (suffixed ? files_.contains(joined(home, text::toLower(temporary)))
               : shortNameFolders_.contains(home)) {
    return true;
  }
  bool met = false;
  // For "a\b\c" this asks whether "a" or "a\b" is itself a pending file.
  eachFolder(key,
             [&](std::string_view folder) { met = met || files_.contains(std::string(folder)); });
  return met;
}

}  // namespace kivpak
