/*
 * Extracts or checks what can still be read of a damaged backup, and accounts for the rest. A plan
 * comes first: the file is opened, scanned for members and damages, and narrowed to the selection.
 * While the members are read, a callback records the lost ones, and the account then joins them
 * with the scan's damages. Members whose length is a guess are tried too, and the damages of those
 * that decode are corrected. The account may be settled only after reading has ended, because the
 * losses decide which guesses held.
 */
#include "job/salvage_job.h"

#include <algorithm>
#include <set>

#include "archive/header.h"
#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/read_members.h"
#include "archive/selection.h"
#include "job/messages.h"
#include "job/replaced_members.h"

namespace kivpak {
namespace {

constexpr auto kHeader = static_cast<std::int64_t>(headerSize);

// What a salvage takes: the members to read and the scan's account.
struct salvagePlan {
  backupFile file;
  salvageScan scan;
  std::vector<std::string> leftOut = {};  // root files the selection left out
};

// The plan, with the "Ready" report of its members once it is made.
Result<salvagePlan> planSalvage(const std::string& backupPath, const salvageRequest& request,
                                const progressFunc& onProgress) {
  Result<backupFile> file = backupFile::open(backupPath);
  if (!file.ok()) {
    return file.error();
  }
  Result<salvageScan> scanned = scanForSalvage(file.value(), request.compression);
  if (!scanned.ok()) {
    return scanned.error();
  }
  // The file is moved into the plan only now, because the scan above reads from it.
  salvagePlan plan{std::move(file).value(), std::move(scanned).value()};
  if (Error e = selectForJob(plan.scan.info, request.selection, plan.leftOut)) {
    return e;
  }
  // Sent after the selection, so the total counts the members that will be tried, guessed lengths
  // included.
  if (onProgress) {
    extractProgress ready;
    ready.total = static_cast<std::int64_t>(plan.scan.info.entries.size());
    ready.current = msg::kReadyToExtract;
    ready.ready = true;
    onProgress(std::move(ready));
  }
  return plan;
}

// The account as the members read have settled it.
class account {
 public:
  // Both members refer into the plan, so the plan must outlive the account and stay where it is.
  explicit account(salvagePlan& plan) : plan_(plan), unsure_(plan.scan.unsure) {}

  // The callback holds this, so the account must neither move nor go away while members are being
  // read.
  lostFunc onLost() {
    return [this](const archiveEntry& entry, const Error& reason) {
      // A member is known by its offset, since names may repeat. A failed guess is remembered here
      // too, although it adds no damage of its own.
      lost_.insert(entry.offset);
      if (!unsure_.contains(entry.offset)) {  // the scan has told of those already
        // The damage covers the header as well as the data: with offset 5000 and length 300 it
        // starts kHeader bytes before 5000 and still ends at 5300.
        plan_.scan.damages.push_back(damage{entry.offset - kHeader, entry.length + kHeader,
                                            reason.message(), entry.name, true});
      }
    };
  }

  bool lost(const archiveEntry& entry) const { return lost_.contains(entry.offset); }

  // Once every member was read: a member of a guessed length that decoded
  // exactly is kept, and its data was no damage.
  std::vector<damage> settle(bool everyMemberRead) {
    std::vector<damage>& damages = plan_.scan.damages;
    // After an aborted run, a member that is not in lost_ may simply not have been read, so no
    // guess can be confirmed.
    if (everyMemberRead) {
      keepExactGuesses(
          plan_.scan.info, unsure_, [this](const archiveEntry& entry) { return lost(entry); },
          damages);
    }
    // Losses were appended behind the scan's damages, so the list has to be put back into file
    // order.
    std::stable_sort(damages.begin(), damages.end(),
                     [](const damage& a, const damage& b) { return a.offset < b.offset; });
    // This empties the plan's list, so settle is good for one call.
    return std::move(damages);
  }

 private:
  salvagePlan& plan_;
  const std::set<std::int64_t>& unsure_;
  std::set<std::int64_t> lost_;
};

// Keeps nothing, so members may reach it from several threads at once.
class discardingSink final : public byteSink {
 public:
  Error write(std::span<const char>) override { return {}; }
};

}  // namespace

Result<salvageScan> scanForSalvage(const backupFile& backup, const std::string& compression) {
  Result<salvageResult> scanned = salvageArchive(backup);
  if (!scanned.ok()) {
    return scanned.error();
  }
  salvageResult& found = scanned.value();
  // The lost bytes may have held the hints, or the package.json read was
  // damaged: members copied as they stand would then be wrong files
  // reported as sound.
  if (found.compressionUnknown && compression.empty()) {
    return fail(msg::kCompressionUnknown);
  }
  // A compression named in the request wins even over one that the scan found.
  if (!compression.empty()) {
    found.info.compression = compression;
  }
  // This has to come before normalizedCompression, whose value is taken below without asking
  // whether there is one.
  if (Error e = checkReadable(found.info)) {
    return e;
  }
  salvageScan scan{std::move(found.info), std::move(found.damages), {}};
  // A guessed length is worth trying only where a decoder checks it.
  if (normalizedCompression(scan.info.compression).value() != kStored) {
    for (archiveEntry& entry : found.unsure) {
      if (!isStoredAsIs(entry.name)) {
        scan.unsure.insert(entry.offset);
        scan.info.bytes += entry.length;
        scan.info.entries.push_back(std::move(entry));
      }
    }
    // Guesses were added at the end: with sure members at 100 and 900, a guess at 500 moves
    // between them.
    std::stable_sort(
        scan.info.entries.begin(), scan.info.entries.end(),
        [](const archiveEntry& a, const archiveEntry& b) { return a.offset < b.offset; });
  }
  return scan;
}

void keepExactGuesses(const archiveInfo& info, const std::set<std::int64_t>& unsure,
                      const std::function<bool(const archiveEntry&)>& lost,
                      std::vector<damage>& damages) {
  for (const archiveEntry& entry : info.entries) {
    if (!unsure.contains(entry.offset) || lost(entry)) {
      continue;
    }
    // A guess can have two damages. For data at 5000 with length 300, the nameless one at 5000
    // over 300 bytes is removed here, because those bytes turned out to be the member's data.
    std::erase_if(damages, [&](const damage& d) {
      return d.name.empty() && d.offset == entry.offset && d.length == entry.length;
    });
    // The other carries the member's name and ends at 5000, where the data begins. It stays in the
    // list with a new reason, but no longer counts as a lost member.
    for (damage& d : damages) {
      if (d.lost && d.name == entry.name && d.offset + d.length == entry.offset) {
        d.lost = false;
        d.reason = msg::kSizeDamagedKept;
      }
    }
  }
}

std::int64_t salvageOutcome::membersLost() const {
  return std::count_if(damages.begin(), damages.end(), [](const damage& d) { return d.lost; });
}

// Adds up lost members and nameless stretches. A named damage whose member was kept is passed
// over: 320 lost, 50 nameless and 20 kept give 370.
std::int64_t salvageOutcome::bytesLost() const {
  std::int64_t bytes = 0;
  for (const damage& d : damages) {
    if (d.lost || d.name.empty()) {
      bytes += d.length;
    }
  }
  return bytes;
}

salvageOutcome runSalvageJob(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const progressFunc& onProgress,
                             const extractOptions& options, const salvageRequest& request) {
  Result<salvagePlan> planned = planSalvage(backupPath, request, onProgress);
  if (!planned.ok()) {
    return {0, {}, planned.error()};
  }
  salvagePlan& plan = planned.value();
  account settled(plan);
  extractOptions salvaging = options;
  salvaging.onLost = settled.onLost();
  salvaging.leftOut = plan.leftOut;
  // Passing the plan's own list makes the extraction work from the salvaged members.
  const extractResult done = extractArchive(ctx, plan.file, destination, &plan.scan.info,
                                            onProgress, steadyNanoseconds, salvaging);
  salvageOutcome outcome{done.filesWritten, settled.settle(!done.error), done.error, {}};
  outcome.counts = done.counts;
  outcome.clashes = done.clashes;
  outcome.unclaimed = done.unclaimed;
  outcome.leftOut = plan.leftOut;
  outcome.keptAsFound = done.keptAsFound;
  outcome.nothingChanged = done.nothingChanged;
  outcome.toPlace = done.toPlace;
  // After an error it is not known which members reached the destination, so replaced stays empty.
  if (!done.error) {
    std::vector<const archiveEntry*> placed;
    for (const archiveEntry& entry : plan.scan.info.entries) {
      if (!settled.lost(entry)) {
        placed.push_back(&entry);
      }
    }
    // A file system that cannot tell is no reason to fail a job that succeeded.
    if (Result<std::vector<std::string>> replaced = replacedMembers(placed, destination);
        replaced.ok()) {
      outcome.replaced = std::move(replaced).value();
    }
  }
  return outcome;
}

// Reads the planned members as an extraction would, but drops the data, so nothing is written to
// disk.
salvageOutcome checkSalvage(std::stop_token ctx, const std::string& backupPath, unsigned jobs,
                            const progressFunc& onProgress, const salvageRequest& request) {
  Result<salvagePlan> planned = planSalvage(backupPath, request, onProgress);
  if (!planned.ok()) {
    return {0, {}, planned.error()};
  }
  salvagePlan& plan = planned.value();
  account settled(plan);
  // These pointers lead into the plan's entries, so that list must not grow or be reordered while
  // they are in use.
  std::vector<const archiveEntry*> members;
  for (const archiveEntry& entry : plan.scan.info.entries) {
    members.push_back(&entry);
  }
  std::int64_t lost = 0;
  const lostFunc onLost = settled.onLost();
  discardingSink sink;
  // The callback is wrapped to count losses as well, including failed guesses, for which the
  // account adds no damage.
  const Error error =
      readMembers(ctx, plan.file, &plan.scan.info, members, sink, jobs, readOrder::interleaved,
                  onProgress, steadyNanoseconds, [&](const archiveEntry& e, const Error& r) {
                    ++lost;
                    onLost(e, r);
                  });
  // Ten members with two lost give 8. On an error the count is 0, as members never read would
  // otherwise pass as decoded.
  const auto decoded = error ? 0 : static_cast<std::int64_t>(members.size()) - lost;
  return {decoded, settled.settle(!error), error, {}};
}

}  // namespace kivpak
