/*
 * Tells whether a member's file, folders or temporary file could clash with those of members added
 * and not yet removed. Adding and removing share one routine that counts up or down, so a removal
 * must be given the same arguments as its addition. Keys are lower-cased throughout, so names
 * differing only in case clash.
 */
#include "extraction/name_index.h"

#include "archive/text.h"
#include "extraction/temporary_name.h"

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

bool hasShortForm(std::string_view base) {
  return base.starts_with(kTemporarySuffix);
}

}  // namespace

// An entry goes once its count reaches zero, so contains() means that some member still needs the
// key: with two members under "a", removing one leaves "a" at 1.
void nameIndex::change(counts& set, std::string key, int by) {
  const auto it = set.try_emplace(std::move(key), 0).first;
  it->second += by;
  if (it->second <= 0) {
    set.erase(it);
  }
}

// "A\b\C" with suffixed temporary "T" counts folders "a" and "a\b", temporary "a\b\t" and file
// "a\b\c".
void nameIndex::change(std::string_view name, std::string_view temporary, bool suffixed, int by) {
  const std::string key = text::toLower(name);
  const std::string home = folderOf(key);
  eachFolder(key, [&](std::string_view folder) { change(folders_, std::string(folder), by); });
  if (hasShortForm(baseOf(key))) {
    change(shortNameFolders_, home, by);
  }
  if (suffixed) {
    change(temporaries_, joined(home, text::toLower(temporary)), by);
  } else {
    // Only the folder is kept for an unsuffixed temporary, so in it any name starting with the
    // suffix counts as a clash.
    change(shortTemporaryFolders_, home, by);
  }
  change(files_, key, by);
}

void nameIndex::add(std::string_view name, std::string_view temporary, bool suffixed) {
  change(name, temporary, suffixed, 1);
}

void nameIndex::remove(std::string_view name, std::string_view temporary, bool suffixed) {
  change(name, temporary, suffixed, -1);
}

void nameIndex::clear() {
  files_.clear();
  folders_.clear();
  temporaries_.clear();
  shortNameFolders_.clear();
  shortTemporaryFolders_.clear();
}

bool nameIndex::meets(std::string_view name, std::string_view temporary, bool suffixed) const {
  // Every addition counts a file, so no files means the other sets are empty too.
  if (files_.empty()) {
    return false;
  }
  const std::string key = text::toLower(name);
  // The second test finds an earlier member that needs this name as a folder: "a\b" before "a".
  if (files_.contains(key) || folders_.contains(key)) {
    return true;
  }
  const std::string home = folderOf(key);
  if (suffixed ? files_.contains(joined(home, text::toLower(temporary)))
               : shortNameFolders_.contains(home)) {
    return true;
  }
  // A folder of this member where an earlier one has its file, or its
  // temporary file.
  bool met = false;
  eachFolder(key, [&](std::string_view folder) {
    const std::string f(folder);
    // An earlier file "a" is met by "A\b" here.
    met = met || files_.contains(f) || temporaries_.contains(f) ||
          (hasShortForm(baseOf(f)) && shortTemporaryFolders_.contains(folderOf(f)));
  });
  return met;
}

}  // namespace kivpak
