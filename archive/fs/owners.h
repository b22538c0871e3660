#pragma once
// Who a restored file belongs to: what a replacement made by this process
// ends up owned by, and the names of owners as the system's own tables give
// them, read directly (no name services: a static program has none).

#include <cstdint>
#include <string>
#include <utility>

namespace kivpak::fs {

// The owner and group a file this process makes in place of one owned by
// (owner, group) ends up with: the same where the process may give files
// away; otherwise the process's own user, and the old group where the
// process is a member of it, else its own. Ids of -1 (none known) stay.
std::pair<std::int64_t, std::int64_t> ownersOfReplacement(std::int64_t owner, std::int64_t group);

// "owner:group" by the names /etc/passwd and /etc/group give the ids, or by
// the numbers where they name none.
std::string ownersText(std::int64_t owner, std::int64_t group);

}  // namespace kivpak::fs
