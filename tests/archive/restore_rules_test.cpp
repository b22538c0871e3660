// The rules that judge a file already at a member's name, where the file
// system keeps times coarser than the backup (FAT: even seconds only).
#include <gtest/gtest.h>

#include "archive/metadata.h"
#include "extraction/restore_plan.h"

namespace kivpak {
namespace {

constexpr std::int64_t kTime = 1700000001;  // odd: FAT cannot keep it

TEST(RestoreRules, TimesKeptInEvenSecondsStillMatch) {
  archiveEntry entry;
  entry.name = "index.php";
  entry.length = 5;
  entry.mtime = kTime;
  const struct {
    const char* name;
    overwriteWhen when;
    std::int64_t fileTime;
    std::int64_t slack;
    restoreAction expected;
  } cases[] = {
      {"quick check, rounded up", overwriteWhen::ifChanged, kTime + 1, 2, restoreAction::unchanged},
      {"quick check, rounded down", overwriteWhen::ifChanged, kTime - 1, 2,
       restoreAction::unchanged},
      {"quick check, beyond the rounding", overwriteWhen::ifChanged, kTime - 3, 2,
       restoreAction::replace},
      {"quick check, exact times", overwriteWhen::ifChanged, kTime + 1, 0, restoreAction::replace},
      {"if newer, rounded down", overwriteWhen::ifNewer, kTime - 1, 2, restoreAction::keep},
      {"if newer, beyond the rounding", overwriteWhen::ifNewer, kTime - 3, 2,
       restoreAction::replace},
      {"if newer, exact times", overwriteWhen::ifNewer, kTime - 1, 0, restoreAction::replace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::entryStatus file;
    file.kind = fs::fileKind::file;
    file.size = entry.length;
    file.mtime = c.fileTime;
    file.mode = 0644;
    file.timeSlack = c.slack;
    const decision made = decide({c.when, compareBy::quick}, entry, kStored, file);
    EXPECT_EQ(made.action, c.expected);
    EXPECT_FALSE(made.compare);
  }
}

}  // namespace
}  // namespace kivpak
