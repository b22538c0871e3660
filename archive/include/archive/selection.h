#pragma once
// Picking members of a scanned backup by their paths as the command line
// shows them: "/" between folders.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.h"
#include "archive/scanner.h"

namespace kivpak {

// A member's path as shown: its name with "/" between folders.
std::string shownPath(std::string_view name);

// A member's name as messages show it: as listings do on POSIX systems; on
// Windows with "\\", as the window has always shown it.
std::string messageName(std::string_view name);

// Whether path (as shown) matches a glob pattern. "*" stands for any
// characters and "?" for one, within one folder name; "**" as a whole
// element for any number of elements; "[...]" for one character of a class
// ("[!...]" or "[^...]" for one not in it, "a-z" for a range; "[*]" for a
// "*" itself). "\" separates folders as "/" does; empty and "." elements are
// ignored. A pattern that names a folder selects everything below it. With
// ignoreCase, characters equal under simple case mapping match. Pure; any
// thread.
bool patternMatches(std::string_view pattern, std::string_view path, bool ignoreCase);

// Narrows info to the members whose paths match at least one pattern, in
// archive order, with the byte total of those; the others are moved to
// passedOver when it is given. Fails "no member matches: %s" for the first
// pattern that matches no member, leaving info as it was. In place: a
// backup's member list is its largest table, and a copy would double it.
Error selectMembers(archiveInfo& info, std::span<const std::string> patterns, bool ignoreCase,
                    std::vector<archiveEntry>* passedOver = nullptr);

// Keeps the members of info that keep marks by position, in order, with
// their byte total; moves the others to passedOver when it is given.
void keepMembers(archiveInfo& info, const std::vector<bool>& keep,
                 std::vector<archiveEntry>* passedOver = nullptr);

// The member each name (as shown, or with "\" between folders) stands for:
// the last of that path, as extraction would leave it. Fails
// "no such member: %s" for the first name that is not a member.
Result<std::vector<const archiveEntry*>> findMembers(const archiveInfo& info,
                                                     std::span<const std::string> names);

}  // namespace kivpak
