#include "first_pass.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/messages.h"
#include "archive/progress.h"
#include "archive/read_members.h"

namespace kivpak::mount {
namespace {

class nothingSink final : public byteSink {
 public:
  Error write(std::span<const char>) override { return {}; }
};

// Extraction's own words for a member that failed to index: its decoders
// read it again. Should they find nothing wrong, the index's reason stands.
Error refusal(const backupFile& backup, const archiveInfo& info, const archiveEntry& entry,
              const Error& indexed, const std::stop_token& cancel) {
  nothingSink sink;
  const archiveEntry* members[] = {&entry};
  const Error read = readMembers(cancel, backup, &info, members, sink, 1, readOrder::kept, {});
  if (read) {
    return read;
  }
  return fail(kivpak::msg::kErrorExtracting, {entry.name, indexed.message()});
}

}  // namespace

Result<firstPass> indexMembers(const backupFile& backup, const archiveInfo& info,
                               const std::string& compression, unsigned jobs,
                               std::stop_token cancel,
                               const std::function<void(std::size_t, const Error&)>& onLost) {
  const std::size_t count = info.entries.size();
  std::vector<std::optional<Result<memberIndexed>>> results(count);
  std::atomic<std::size_t> next{0};
  // Past the first failure nothing more is started (outside a salvage):
  // members before it are all indexed, so it is the first in archive order.
  std::atomic<std::size_t> firstFailure{count};
  const auto work = [&] {
    while (true) {
      const std::size_t i = next++;
      if (i >= count || i > firstFailure.load() || cancel.stop_requested()) {
        return;
      }
      const archiveEntry& entry = info.entries[i];
      Result<memberCoding> coding = memberCodingOf(backup, entry, compression);
      Result<memberIndexed> indexed = coding.ok()
                                          ? indexMember(backup, entry, coding.value(), cancel)
                                          : Result<memberIndexed>(coding.error());
      if (!indexed.ok() && !onLost) {
        std::size_t seen = firstFailure.load();
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
      }
      results[i].emplace(std::move(indexed));
    }
  };
  {
    std::vector<std::jthread> threads;
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, jobs), count));
    for (unsigned t = 1; t < n; ++t) {
      threads.emplace_back(work);
    }
    work();
  }
  if (cancel.stop_requested()) {
    return errCancelled();
  }
  firstPass pass;
  for (std::size_t i = 0; i < count; ++i) {
    Result<memberIndexed>& result = *results[i];
    if (!result.ok()) {
      const Error why = refusal(backup, info, info.entries[i], result.error(), cancel);
      if (!onLost) {
        return why;
      }
      onLost(i, why);
      appendMember(pass.index, pass.windows, memberIndexed{});
      continue;
    }
    appendMember(pass.index, pass.windows, std::move(result).value());
  }
  return pass;
}

}  // namespace kivpak::mount
