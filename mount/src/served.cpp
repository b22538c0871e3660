/*
 * Checks an index read from the cache before members are decoded by it. checkMember keeps a
 * verdict for each member in the shared indexTrust and marks the index false there on failure.
 * decodeWhole asks it first, then decodes through a cursor given the same trust, and
 * dropFalseIndex deletes the cached file once that trust holds the mark.
 */
#include "served.h"

#include <unistd.h>

#include "messages.h"

namespace kivpak::mount {

Error checkMember(const servedBackup& s, std::size_t member) {
  indexTrust& trust = *s.trust;
  if (trust.points.trusted()) {
    return {};
  }
  std::atomic<std::uint8_t>& state = trust.members[member];
  // The verdict is kept, so later calls skip checkIndexed; threads that load 0 together each run
  // it.
  if (state.load() == 0) {
    const Error e =
        checkIndexed(s.backup, s.info.entries[member], s.compression, s.index(), member);
    if (e) {
      trust.points.markFalse();
    }
    state.store(e ? 2 : 1);
  }
  return state.load() == 1 ? Error{} : fail(msg::kFalseIndex);
}

void dropFalseIndex(const servedBackup& s) {
  indexTrust& trust = *s.trust;
  // The exchange comes last, so dropped is set only when there is a file to remove, and one caller
  // alone unlinks it.
  if (trust.points.foundFalse() && !trust.cachedAt.empty() && !trust.dropped.exchange(true)) {
    (void)::unlink(trust.cachedAt.c_str());
  }
}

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
  if (Error e = checkMember(s, member)) {
    return e;
  }
  decodedMember d{std::make_unique_for_overwrite<char[]>(size), size};
  seekCursor cursor(s.backup, s.info.entries[member], s.index(), member, s.windows(),
                    &s.trust->points);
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
