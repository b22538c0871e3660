// What kivpak says of a salvage: one line per damage, and its exit status.
#include "archive/salvage.h"
#include "archive/selection.h"
#include "commands.h"
#include "job/salvage_job.h"
#include "messages.h"

namespace kivpak::cli {

// A lost member is reported by name and reason alone, without a byte range.
std::string damageText(const damage& d) {
  if (d.lost) {
    return "lost " + shownPath(d.name) + ": " + d.reason;
  }
  // The range includes its last byte: offset 100 and length 50 print as "100 to 149".
  std::string line = "damaged bytes " + std::to_string(d.offset) + " to " +
                     std::to_string(d.offset + d.length - 1) + ": " + d.reason;
  if (!d.name.empty()) {
    line += ": " + shownPath(d.name);
  }
  return line;
}

// Finding no damage is not enough: 0 damages with 0 members done still gives kExitFailed.
int salvageStatus(std::size_t damages, std::int64_t membersDone) {
  return damages == 0 && membersDone > 0 ? kExitOk : kExitFailed;
}

std::string lostSummary(const salvageOutcome& outcome) {
  return fill(msg::kLostSummary,
              {std::to_string(outcome.membersLost()), std::to_string(outcome.bytesLost())});
}

// testCommand calls this even when quiet or undamaged, unlike lostSummary.
void countLosses(errorOutput& errors, const salvageOutcome& outcome) {
  errors.count(msg::kMembersLostKey, outcome.membersLost());
  errors.count(msg::kBytesLostKey, outcome.bytesLost());
}

}  // namespace kivpak::cli
