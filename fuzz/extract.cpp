// Scan and extract into a fresh folder. Properties: nothing appears beside
// the destination, and the destination holds only members' final files.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "fuzz_input.h"

namespace fsys = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small backup can decode to gigabytes: writes past this fail the member
  // instead of filling the disk.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fsys::path sandbox = kivpak::fuzz::workFolder() / "extract";
  fsys::remove_all(sandbox);
  fsys::create_directories(sandbox);
  const fsys::path backup = sandbox / "backup.kivpak";
  const fsys::path out = sandbox / "out";
  kivpak::fuzz::writeFile(backup, data, size);
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(backup.string());
  if (!info.ok()) {
    return 0;
  }
  std::stop_source stop;
  kivpak::extractOptions options;
  options.groupCommits = size % 2 == 1;  // both ways of making files durable
  (void)kivpak::extractArchive(stop.get_token(), backup.string(), out.string(), &info.value(),
                               nullptr, kivpak::steadyNanoseconds, options);
  std::vector<std::string> names;
  for (const kivpak::archiveEntry& e : info.value().entries) {
    names.push_back(e.name);
  }
  kivpak::fuzz::requireOnlyMembers(sandbox, backup, out, names);
  return 0;
}
