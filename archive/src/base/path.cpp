/*
 * Works on paths purely as text, by POSIX or Windows rules as the style argument says, without
 * asking the file system. Most operations first split off the volume, which no ".." may climb out
 * of, and treat the rest as elements between separators. Joining, parents and relative paths all
 * pass through cleanPath, so their results share one normal form. Links are not followed, so ".."
 * simply cancels the element before it.
 */
#include "archive/path.h"

#include <algorithm>
#include <vector>

#include "archive/text.h"

namespace kivpak {
namespace {

// Under POSIX rules a backslash is an ordinary character of a name.
bool isSeparator(char c, pathStyle style) {
  return c == '/' || (style == pathStyle::windows && c == '\\');
}

bool sameName(std::string_view a, std::string_view b, pathStyle style) {
  return style == pathStyle::windows ? text::equalFold(a, b) : a == b;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the element starting at i (up to the next separator).
std::size_t elementEnd(std::string_view path, std::size_t i, pathStyle style) {
  while (i < path.size() && !isSeparator(path[i], style)) {
    ++i;
  }
  return i;
}

std::string native(std::string_view path, pathStyle style) {
  std::string out(path);
  if (style == pathStyle::windows) {
    for (char& c : out) {
      c = c == '/' ? '\\' : c;
    }
  }
  return out;
}

// A drive volume is exactly two bytes, "C:"; the forms that begin with two separators are at least
// three, so length alone tells them apart.
bool isUncVolume(std::string_view volume) {
  return volume.size() > 2;
}

}  // namespace

// Counts UTF-16 units for Windows and bytes for POSIX, so one accented letter may count as 1 or 2.
std::size_t nameLength(std::string_view name, pathStyle style) {
  return style == pathStyle::windows ? text::toUtf16(name).size() : name.size();
}

std::string_view volumeName(std::string_view path, pathStyle style) {
  if (style != pathStyle::windows) {
    return {};
  }
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
    return path.substr(0, 2);
  }
  if (path.size() < 3 || !isSeparator(path[0], style) || !isSeparator(path[1], style) ||
      isSeparator(path[2], style)) {
    return {};
  }
  // "\\server\share", and the device forms "\\?\C:" and "\\?\UNC\server\share".
  std::size_t end = elementEnd(path, 2, style);
  const std::string_view first = path.substr(2, end - 2);
  // For "\\?\C:\x" the volume is "\\?\C:". After "UNC" two more elements belong to it, so
  // "\\?\UNC\server\share\x" gives "\\?\UNC\server\share".
  if ((first == "?" || first == ".") && end < path.size()) {
    const std::size_t next = elementEnd(path, end + 1, style);
    if (!sameName(path.substr(end + 1, next - end - 1), "UNC", style)) {
      return path.substr(0, next);
    }
    end = next;
    if (end < path.size()) {
      end = elementEnd(path, end + 1, style);
    }
  }
  if (end >= path.size()) {
    return path.substr(0, end);
  }
  return path.substr(0, elementEnd(path, end + 1, style));
}

std::string cleanPath(std::string_view path, pathStyle style) {
  const std::string_view volume = volumeName(path, style);
  const std::string_view rest = path.substr(volume.size());
  const char sep = separator(style);
  // A bare share stays as it is; going on would add "." straight after the share's name.
  if (rest.empty() && isUncVolume(volume)) {
    return native(volume, style);
  }
  const bool rooted = !rest.empty() && isSeparator(rest[0], style);
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < rest.size();) {
    const std::size_t end = elementEnd(rest, i, style);
    const std::string_view element = rest.substr(i, end - i);
    if (element.empty() || element == ".") {
      // nothing
    } else if (element == "..") {
      // A ".." removes the last real element, is dropped at a root, and is kept at the front of a
      // relative path: "/../b" becomes "/b", but "a/../../b" becomes "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else {
      kept.push_back(element);
    }
    i = end + 1;
  }
  std::string out = native(volume, style);
  if (rooted) {
    out += sep;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += kept[i];
  }
  // An empty relative result must still name a folder: "" gives ".", and "C:" gives "C:.", the
  // current folder of that drive.
  if (!rooted && kept.empty()) {
    out += '.';
  }
  return out;
}

// The second path is always taken as lying after the first, even when it starts with a separator:
// "a" and "/b" give "a/b". Its ".." elements act on the first: "a/b" and "../c" give "a/c".
std::string joinPath(std::string_view first, std::string_view second, pathStyle style) {
  if (first.empty()) {
    return cleanPath(second, style);
  }
  if (second.empty()) {
    return cleanPath(first, style);
  }
  std::string joined(first);
  // "C:" joined with "x" stays relative to that drive: "C:x".
  if (!(style == pathStyle::windows && volumeName(first, style) == first && !isUncVolume(first))) {
    joined += separator(style);
  }
  joined += second;
  return cleanPath(joined, style);
}

bool isAbsolutePath(std::string_view path, pathStyle style) {
  const std::string_view volume = volumeName(path, style);
  if (isUncVolume(volume)) {
    return true;
  }
  const std::string_view rest = path.substr(volume.size());
  if (style == pathStyle::windows && volume.empty()) {
    return false;  // "\x" is relative to the current drive
  }
  // A drive alone is not enough: "C:x" depends on the drive's current folder, "C:\x" does not.
  return !rest.empty() && isSeparator(rest[0], style);
}

// Cuts after the last separator and cleans what is left, so "a/b" gives "a", "a" gives "." and "/"
// stays "/". A trailing separator ends the cut at once: "a/b/" gives "a/b".
std::string parentPath(std::string_view path, pathStyle style) {
  const std::string_view volume = volumeName(path, style);
  std::size_t i = path.size();
  while (i > volume.size() && !isSeparator(path[i - 1], style)) {
    --i;
  }
  const std::string dir = cleanPath(path.substr(volume.size(), i - volume.size()), style);
  if (dir == "." && isUncVolume(volume)) {
    return native(volume, style);
  }
  return native(volume, style) + dir;
}

std::string baseName(std::string_view path, pathStyle style) {
  if (path.empty()) {
    return ".";
  }
  // Trailing separators go first, so "a/b/" gives "b"; a path of nothing but separators, or a
  // volume with its root, ends up empty and gives one separator.
  while (!path.empty() && isSeparator(path.back(), style)) {
    path.remove_suffix(1);
  }
  path = path.substr(volumeName(path, style).size());
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1], style)) {
    --i;
  }
  path = path.substr(i);
  if (path.empty()) {
    return std::string(1, separator(style));
  }
  return std::string(path);
}

// Gives the path that leads from the base to the target, or nothing when the text alone cannot
// tell: different volumes, only one of the two rooted, or a base that climbs through an unmatched
// "..".
std::optional<std::string> relativePath(std::string_view basePath, std::string_view targetPath,
                                        pathStyle style) {
  const std::string_view baseVolume = volumeName(basePath, style);
  const std::string_view targetVolume = volumeName(targetPath, style);
  const std::string cleanBase = cleanPath(basePath, style);
  const std::string cleanTarget = cleanPath(targetPath, style);
  if (sameName(cleanTarget, cleanBase, style)) {
    return ".";
  }
  const char sep = separator(style);
  // Cleaning changes a volume's separators but not its length, so lengths measured on the raw
  // paths cut the cleaned ones correctly.
  std::string base = cleanBase.substr(baseVolume.size());
  std::string target = cleanTarget.substr(targetVolume.size());
  // "." becomes no elements at all, and a bare share counts as its own root, so that both compare
  // properly with longer paths.
  const auto normalise = [&](std::string& rest, std::string_view volume) {
    if (rest == ".") {
      rest.clear();
    } else if (rest.empty() && isUncVolume(volume)) {
      rest = std::string(1, sep);
    }
  };
  normalise(base, baseVolume);
  normalise(target, targetVolume);
  const bool baseRooted = !base.empty() && base[0] == sep;
  const bool targetRooted = !target.empty() && target[0] == sep;
  if (baseRooted != targetRooted || !sameName(baseVolume, targetVolume, style)) {
    return std::nullopt;
  }
  // Walk both to their first differing elements.
  const std::size_t bl = base.size();
  const std::size_t tl = target.size();
  // b0 and t0 mark where the current elements start, bi and ti where they end. For base "a/b/c"
  // and target "a/d", "a" matches, both starts move to 2, and "b" against "d" ends the walk.
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != sep) {
      ++bi;
    }
    while (ti < tl && target[ti] != sep) {
      ++ti;
    }
    if (!sameName(std::string_view(target).substr(t0, ti - t0),
                  std::string_view(base).substr(b0, bi - b0), style)) {
      break;
    }
    if (bi == bl && ti == tl) {
      // Every element matched: the two differ only in a root's separator.
      return ".";
    }
    if (bi < bl) {
      ++bi;
    }
    if (ti < tl) {
      ++ti;
    }
    b0 = bi;
    t0 = ti;
  }
  // Getting back from an unmatched ".." would need the name of the folder it left, which the text
  // does not hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") {
    return std::nullopt;
  }
  if (b0 != bl) {
    // Elements of base are left: climb out of them before going down.
    std::string out = "..";
    // One ".." for the first element left and one more per separator: "b/c" left of the base and
    // "d" of the target give "../../d".
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == sep) {
        out += sep;
        out += "..";
      }
    }
    if (t0 != tl) {
      out += sep;
      out += target.substr(t0);
    }
    return out;
  }
  return target.substr(t0);
}

std::string memberPath(std::string_view destination, std::string name) {
  if constexpr (nativeStyle == pathStyle::posix) {
    // Stored names use backslashes between folders, which POSIX would take as part of one long
    // name. On Windows they already separate.
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return joinPath(destination, name, nativeStyle);
}

}  // namespace kivpak
