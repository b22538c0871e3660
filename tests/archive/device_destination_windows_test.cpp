// A destination named like a device ("nul", "con", ...) opens that device on
// Windows, wherever it is asked for: it is no folder, and must be refused as
// such before anything is written, not fail later with a puzzling error.
#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "archive/extract.h"
#include "archive/restore.h"
#include "archive/scanner.h"
#include "backup_builder.h"
#include "temp_dir.h"

namespace kivpak {
namespace {

using fixture::backupBuilder;

// "nul", "aux" and "com1" open, and their handles say what they are; "con"
// opens only for a process with a console (under Wine, never), and a port that is absent (most
// machines have no "com9") not at all: both are known by the device path the
// system resolves them to.
TEST(DeviceDestination, IsNotANormalFolder) {
  const fixture::tempDir dir;
  const std::string backup = dir.file("backup.kivpak");
  backupBuilder().file("", "index.php", "<?php").file("wp", "a.css", "a{}").writeTo(backup);
  const Result<archiveInfo> info = analyzeArchive(backup);
  ASSERT_TRUE(info.ok()) << info.error().message();
  for (const char* name : {"nul", "con", "aux", "com1", "com9", "lpt8"}) {
    SCOPED_TRACE(name);
    for (const bool overwrite : {false, true}) {
      extractOptions options;
      if (overwrite) {
        options.overwrite = restoreRules{overwriteWhen::always, compareBy::quick};
      }
      const extractResult r = extractArchive(std::stop_token(), backup, dir.file(name),
                                             &info.value(), nullptr, steadyNanoseconds, options);
      EXPECT_EQ(r.error.message(), "The destination must be a normal folder") << overwrite;
      EXPECT_EQ(r.filesWritten, 0);
    }
  }
}

}  // namespace
}  // namespace kivpak
