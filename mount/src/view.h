#pragma once
// The folder tree a backup shows: members' folders and the members as files,
// the later of two members with one name being the one shown, as extraction
// leaves it. Portable; the binding asks it by path.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak::mount {

struct viewNode {
  bool folder = true;
  std::size_t member = 0;  // a file's index among the entries
  // A file's; a folder's is its newest member's below it, a time that
  // stays as long as the view does. 0 when none.
  std::int64_t mtime = 0;
  std::map<std::string, std::size_t, std::less<>> children;  // a folder's, by name
};

class viewTree {
 public:
  // The tree of entries; fails, as extraction would, where a member is a
  // file where another needs a folder, or the reverse.
  // Members marked in hidden (by index; may be empty) are left out.
  static Result<viewTree> build(const std::vector<archiveEntry>& entries,
                                const std::vector<bool>& hidden = {});

  // The node at path ("/" or "/a/b"), or nullptr.
  const viewNode* find(std::string_view path) const;
  const viewNode& node(std::size_t i) const { return nodes_[i]; }
  const viewNode& root() const { return nodes_[0]; }
  std::size_t size() const { return nodes_.size(); }
  // The files' nodes in the order a walk of the tree meets them: each
  // folder's entries in the order it lists them, a folder's own before the
  // entries after it.
  std::vector<std::size_t> filesInWalkOrder() const;

 private:
  std::vector<viewNode> nodes_;
};

// A member's name as folder names: backslashes (and slashes) separate them.
std::vector<std::string> nameParts(std::string_view name);

}  // namespace kivpak::mount
