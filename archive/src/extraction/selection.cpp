/*
 * Works out which members of a backup a set of wildcard patterns selects, cuts the member list
 * down to those, and finds members by exact name. Patterns and paths are both split at either kind
 * of slash and decoded to code points. Matching then runs on two levels: a table over whole path
 * elements, where "**" spans folders, and a backtracking match inside one element. The list is
 * changed only once each pattern has matched some member, so a failed selection leaves it as it
 * was.
 */
#include "archive/selection.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <utf8proc.h>

#include "archive/messages.h"
#include "archive/path.h"

namespace kivpak {
namespace {

// A byte that is not valid UTF-8 stands for itself, beyond every character.
constexpr char32_t kInvalidByte = 0x110000;

// One folder name, a character at a time.
using element = std::u32string;

element decoded(std::string_view s) {
  element out;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                         static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (length <= 0) {
      // Only one byte is skipped, so decoding resumes right after it. Byte 0xFF becomes 0x1100FF
      // and cannot be mistaken for the character U+00FF.
      out.push_back(kInvalidByte + static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      out.push_back(static_cast<char32_t>(cp));
      i += static_cast<std::size_t>(length);
    }
  }
  return out;
}

// The elements between "/" and "\", without empty and "." ones.
std::vector<element> elementsOf(std::string_view path) {
  std::vector<element> elements;
  std::size_t start = 0;
  // The end itself is still a valid start: "a/./b/" ends with an empty part, dropped like the ".",
  // which leaves a and b.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      elements.push_back(decoded(part));
    }
    start = end + 1;
  }
  return elements;
}

struct characterRule {
  bool ignoreCase;

  bool same(char32_t a, char32_t b) const {
    if (a == b) {
      return true;
    }
    if (!ignoreCase || a >= kInvalidByte || b >= kInvalidByte) {
      return false;
    }
    const auto x = static_cast<utf8proc_int32_t>(a);
    const auto y = static_cast<utf8proc_int32_t>(b);
    // Both mappings are needed: the two small Greek sigmas differ in lower case but share one
    // capital.
    return utf8proc_tolower(x) == utf8proc_tolower(y) || utf8proc_toupper(x) == utf8proc_toupper(y);
  }

  bool inRange(char32_t c, char32_t low, char32_t high) const {
    if (low <= c && c <= high) {
      return true;
    }
    if (!ignoreCase || c >= kInvalidByte) {
      return false;
    }
    // The character is mapped, not the bounds: "B" falls in a-f through its lower case "b".
    const auto x = static_cast<utf8proc_int32_t>(c);
    const auto lower = static_cast<char32_t>(utf8proc_tolower(x));
    const auto upper = static_cast<char32_t>(utf8proc_toupper(x));
    return (low <= lower && lower <= high) || (low <= upper && upper <= high);
  }
};

// Whether the class that opens at p[at] ("[") takes c; next is set just
// past its "]". Without a closing "]" the "[" is no class (returns nullopt).
std::optional<bool> classTakes(const element& p, std::size_t at, char32_t c,
                               const characterRule& rule, std::size_t& next) {
  std::size_t i = at + 1;
  const bool negated = i < p.size() && (p[i] == U'!' || p[i] == U'^');
  if (negated) {
    ++i;
  }
  bool taken = false;
  for (bool first = true; i < p.size(); first = false) {
    // A "]" in first place, also after "!" or "^", is an ordinary character: "[]a]" takes "]" or
    // "a".
    if (p[i] == U']' && !first) {
      next = i + 1;
      return taken != negated;
    }
    // A "-" just before the closing "]" forms no range, so "[a-]" takes "a" or "-".
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      taken = taken || rule.inRange(c, p[i], p[i + 2]);
      i += 3;
    } else {
      taken = taken || rule.same(c, p[i]);
      ++i;
    }
  }
  return std::nullopt;
}

// One pattern element against one folder name: "*" and "?" never cross it.
bool elementMatches(const element& p, const element& s, const characterRule& rule) {
  std::size_t pi = 0;
  std::size_t si = 0;
  std::size_t starP = element::npos;
  std::size_t starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      starP = pi++;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next = pi + 1;
      bool taken = false;
      if (p[pi] == U'?') {
        taken = true;
      } else if (p[pi] == U'[') {
        const std::optional<bool> inClass = classTakes(p, pi, s[si], rule, next);
        // An unclosed "[" is matched literally; classTakes left next alone, so it still points one
        // past the bracket.
        taken = inClass ? *inClass : rule.same(s[si], U'[');
      } else {
        taken = rule.same(s[si], p[pi]);
      }
      if (taken) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (starP == element::npos) {
      return false;
    }
    // On a mismatch the latest "*" takes one more character and matching resumes behind it. With
    // "a*bc" on "abbc", "c" fails at the second "b"; the star then takes the first "b" and the
    // rest fits. Earlier stars need no retry, since the latest can absorb whatever they would.
    pi = starP + 1;
    si = ++starS;
  }
  // The name is used up, so what remains of the pattern may only be stars, which match nothing.
  while (pi < p.size() && p[pi] == U'*') {
    ++pi;
  }
  return pi == p.size();
}

}  // namespace

std::string shownPath(std::string_view name) {
  std::string shown(name);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

std::string messageName(std::string_view name) {
  return nativeStyle == pathStyle::windows ? std::string(name) : shownPath(name);
}

namespace {

// Whether a pattern's elements match a path's, both decoded.
bool elementsMatch(const std::vector<element>& p, const std::vector<element>& s,
                   const characterRule& rule) {
  // matched[j]: the pattern's elements so far match the path's first j.
  // Matching all of the pattern against a leading part of the path selects
  // what lies below it.
  std::vector<bool> matched(s.size() + 1, false);
  // An empty pattern keeps this one entry true and therefore matches every path.
  matched[0] = true;
  for (const element& e : p) {
    std::vector<bool> next(s.size() + 1, false);
    if (e == U"**") {
      bool any = false;
      for (std::size_t j = 0; j <= s.size(); ++j) {
        // "**" takes zero or more elements, so from the first matched prefix on, each longer one
        // matches too.
        any = any || matched[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 0; j < s.size(); ++j) {
        next[j + 1] = matched[j] && elementMatches(e, s[j], rule);
      }
    }
    matched = std::move(next);
  }
  return std::find(matched.begin(), matched.end(), true) != matched.end();
}

}  // namespace

bool patternMatches(std::string_view pattern, std::string_view path, bool ignoreCase) {
  return elementsMatch(elementsOf(pattern), elementsOf(path), characterRule{ignoreCase});
}

// Compacts the entries in place, in their order, and recounts info.bytes from those kept. keep
// needs a value for each entry; passedOver is appended to, not cleared.
void keepMembers(archiveInfo& info, const std::vector<bool>& keep,
                 std::vector<archiveEntry>* passedOver) {
  std::size_t kept = 0;
  info.bytes = 0;
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    archiveEntry& entry = info.entries[i];
    if (!keep[i]) {
      if (passedOver != nullptr) {
        passedOver->push_back(std::move(entry));
      }
      continue;
    }
    info.bytes += entry.length;
    // Avoids moving an entry onto itself while nothing has been dropped yet.
    if (kept != i) {
      info.entries[kept] = std::move(entry);
    }
    ++kept;
  }
  info.entries.resize(kept);
}

Error selectMembers(archiveInfo& info, std::span<const std::string> patterns, bool ignoreCase,
                    std::vector<archiveEntry>* passedOver) {
  // Each pattern, and each member's path, is decoded once.
  std::vector<std::vector<element>> compiled;
  compiled.reserve(patterns.size());
  for (const std::string& pattern : patterns) {
    compiled.push_back(elementsOf(pattern));
  }
  const characterRule rule{ignoreCase};
  std::vector<bool> used(patterns.size(), false);
  std::vector<bool> taken(info.entries.size(), false);
  for (std::size_t at = 0; at < info.entries.size(); ++at) {
    const std::vector<element> path = elementsOf(shownPath(info.entries[at].name));
    // No early exit after a match: each pattern must be tried to learn whether it was used.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (elementsMatch(compiled[i], path, rule)) {
        used[i] = true;
        taken[at] = true;
      }
    }
  }
  // Must come before keepMembers, which moves entries away. Without patterns nothing fails here
  // and the list ends up empty.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!used[i]) {
      return fail(msg::kNoMemberMatches, {patterns[i]});
    }
  }
  keepMembers(info, taken, passedOver);
  return {};
}

// The pointers lead into info.entries and follow the order of names, so they must not be used
// after that vector is cut down or reallocated.
Result<std::vector<const archiveEntry*>> findMembers(const archiveInfo& info,
                                                     std::span<const std::string> names) {
  std::unordered_map<std::string, const archiveEntry*> last;
  for (const archiveEntry& entry : info.entries) {
    // Later entries overwrite earlier ones, so a repeated name yields its last member.
    last[shownPath(entry.name)] = &entry;
  }
  std::vector<const archiveEntry*> found;
  for (const std::string& name : names) {
    const auto it = last.find(shownPath(name));
    if (it == last.end()) {
      return fail(msg::kNoSuchMember, {name});
    }
    found.push_back(it->second);
  }
  return found;
}

}  // namespace kivpak
