/*
 * Turns the flat list of member names into a folder tree and answers path lookups and walks on it.
 * Nodes live in one vector and refer to each other by index, with the root at 0. build splits
 * names with nameParts, adds missing folders on the way down, then passes times up to the folders;
 * find and filesInWalkOrder only read the result.
 */
#include "view.h"

#include <algorithm>

#include "messages.h"

namespace kivpak::mount {

// Empty parts are dropped, so "/a//b" gives "a" and "b", and a name of separators alone gives
// nothing.
std::vector<std::string> nameParts(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) {
        parts.push_back(std::move(part));
      }
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) {
    parts.push_back(std::move(part));
  }
  return parts;
}

Result<viewTree> viewTree::build(const std::vector<archiveEntry>& entries,
                                 const std::vector<bool>& hidden) {
  viewTree tree;
  tree.nodes_.emplace_back();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::vector<std::string> parts = nameParts(entries[i].name);
    // A hidden list shorter than entries hides nothing past its end.
    if (parts.empty() || (i < hidden.size() && hidden[i])) {
      continue;
    }
    std::size_t at = 0;
    std::string path;
    for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
      path += (p > 0 ? "\\" : "") + parts[p];
      const auto found = tree.nodes_[at].children.find(parts[p]);
      if (found == tree.nodes_[at].children.end()) {
        tree.nodes_.emplace_back();
        // An index, not a reference, since adding a node may move the whole vector.
        const std::size_t made = tree.nodes_.size() - 1;
        tree.nodes_[at].children.emplace(parts[p], made);
        at = made;
        continue;
      }
      if (!tree.nodes_[found->second].folder) {
        return fail(msg::kFileWhereFolderGoes, {entries[i].name, path});
      }
      at = found->second;
    }
    const auto found = tree.nodes_[at].children.find(parts.back());
    if (found != tree.nodes_[at].children.end()) {
      viewNode& existing = tree.nodes_[found->second];
      if (existing.folder) {
        return fail(msg::kFolderWhereFileGoes, {entries[i].name});
      }
      // The later member of one name replaces the earlier, as extraction does.
      existing.member = i;
      existing.mtime = entries[i].mtime;
      continue;
    }
    viewNode file;
    file.folder = false;
    file.member = i;
    file.mtime = entries[i].mtime;
    tree.nodes_.push_back(std::move(file));
    tree.nodes_[at].children.emplace(parts.back(), tree.nodes_.size() - 1);
  }
  // A node comes after the folder that holds it: from the last node back,
  // each folder has its children's times before it is asked for its own.
  for (std::size_t i = tree.nodes_.size(); i-- > 0;) {
    viewNode& node = tree.nodes_[i];
    // A folder starts at 0 and takes the maximum: files of 5 and 9 make it 9, which its own parent
    // then compares in turn.
    for (const auto& [name, child] : node.children) {
      node.mtime = std::max(node.mtime, tree.nodes_[child].mtime);
    }
  }
  return tree;
}

std::vector<std::size_t> viewTree::filesInWalkOrder() const {
  std::vector<std::size_t> files;
  // Each folder's entries still to walk, as iterators into its children.
  using place = std::map<std::string, std::size_t, std::less<>>::const_iterator;
  std::vector<std::pair<place, place>> stack{{root().children.begin(), root().children.end()}};
  while (!stack.empty()) {
    auto& [next, end] = stack.back();
    if (next == end) {
      stack.pop_back();
      continue;
    }
    // Step on before pushing: emplace_back may move the stack and leave next and end dangling. The
    // folder's remaining entries then resume after its subfolder is done.
    const std::size_t i = (next++)->second;
    if (nodes_[i].folder) {
      stack.emplace_back(nodes_[i].children.begin(), nodes_[i].children.end());
    } else {
      files.push_back(i);
    }
  }
  return files;
}

// Slashes are skipped wherever they stand, so "" and "/" give the root and "/a/" gives the same
// node as "/a".
const viewNode* viewTree::find(std::string_view path) const {
  std::size_t at = 0;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const std::size_t end = path.find('/');
    const std::string_view name = path.substr(0, end);
    const viewNode& node = nodes_[at];
    const auto found = node.children.find(name);
    if (!node.folder || found == node.children.end()) {
      return nullptr;
    }
    at = found->second;
    // The rest keeps its leading slash for the next round to strip: "a/b" leaves "/b".
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return &nodes_[at];
}

}  // namespace kivpak::mount
