#pragma once
// The final names of members not yet in place, and the one rule that says
// when a later member must wait for them: for the result to match
// one-at-a-time extraction, a member may not start while an earlier one that
// is not yet in place has its final path (or a folder of it), has a folder at
// its final path, or may own its temporary name. Names compare without regard
// to letter case.

#include <string>
#include <string_view>
#include <unordered_map>

namespace kivpak {

class nameIndex {
 public:
  // name: a member's name, backslashes between folders.
  void add(std::string_view name);
  void remove(std::string_view name);
  void clear();
  bool empty() const { return files_.empty(); }

  // Whether the member named name, whose temporary name in its folder is
  // temporary (suffixed, or else the first short one), must wait.
  bool meets(std::string_view name, std::string_view temporary, bool suffixed) const;

 private:
  using counts = std::unordered_map<std::string, int>;
  static void change(counts& set, std::string key, int by);

  counts files_;             // final paths, folded
  counts folders_;           // their folders, folded
  counts shortNameFolders_;  // folders holding a name of the short temporary form
};

}  // namespace kivpak
