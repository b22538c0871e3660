#pragma once
// The names of members not yet in place, and the one rule that says when a
// later member must wait for them: for the result to match one-at-a-time
// extraction, a member may not start while an earlier one that is not yet in
// place has its final path (or a folder of it), has a folder at its final
// path, may own its temporary name, or has a temporary file where the later
// member needs a folder. Names compare without regard to letter case.

#include <string>
#include <string_view>
#include <unordered_map>

namespace kivpak {

class nameIndex {
 public:
  // name: a member's name, backslashes between folders; temporary: its
  // temporary name in its folder (suffixed, or else a short one).
  void add(std::string_view name, std::string_view temporary, bool suffixed);
  void remove(std::string_view name, std::string_view temporary, bool suffixed);
  void clear();
  bool empty() const { return files_.empty(); }

  // Whether the member named name, whose temporary name in its folder is
  // temporary, must wait.
  bool meets(std::string_view name, std::string_view temporary, bool suffixed) const;

 private:
  using counts = std::unordered_map<std::string, int>;
  void change(std::string_view name, std::string_view temporary, bool suffixed, int by);
  static void change(counts& set, std::string key, int by);

  counts files_;                  // final paths, folded
  counts folders_;                // their folders, folded
  counts temporaries_;            // suffixed temporary paths, folded
  counts shortNameFolders_;       // folders holding a final name of the short temporary form
  counts shortTemporaryFolders_;  // folders holding a file under a short temporary name
};

}  // namespace kivpak
