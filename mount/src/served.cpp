#include "served.h"

#include "messages.h"

namespace kivpak::mount {

std::vector<walkFile> walkOf(const servedBackup& s) {
  std::vector<walkFile> walk;
  for (const std::size_t node : s.tree.filesInWalkOrder()) {
    const std::size_t member = s.tree.node(node).member;
    walk.push_back({member, s.index().members[member].decodedSize});
  }
  return walk;
}

Result<decodedMember> decodeWhole(const servedBackup& s, std::size_t member) {
  const std::uint64_t size = s.index().members[member].decodedSize;
  decodedMember d{std::make_unique_for_overwrite<char[]>(size), size};
  seekCursor cursor(s.backup, s.info.entries[member], s.index(), member, s.windows());
  const Result<std::size_t> got = cursor.read(0, std::span(d.bytes.get(), size));
  if (!got.ok()) {
    return got.error();
  }
  // The kernel is given these bytes without a read to look at the backup
  // first: they must be the backup's as indexed.
  if (got.value() != size || !s.unchanged()) {
    return fail(msg::kChangedSinceIndexed);
  }
  return d;
}

}  // namespace kivpak::mount
