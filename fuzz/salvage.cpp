// Salvage arbitrary bytes into a fresh folder. Properties: the walk finds
// member by member what a model of its own finds (salvage_model.h); it
// returns, nothing appears beside the destination, and the destination holds
// only final files of members the walk found: never a temporary file. A
// backup that a plain extraction takes whole salvages to the same files and
// folders with nothing lost, and its check finds nothing lost either.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract.h"
#include "archive/messages.h"
#include "archive/salvage.h"
#include "archive/scanner.h"
#include "fuzz_input.h"
#include "job/salvage_job.h"
#include "salvage_model.h"

namespace fsys = std::filesystem;

namespace {

std::vector<kivpak::fuzz::modelMember> membersOf(const std::vector<kivpak::archiveEntry>& list) {
  std::vector<kivpak::fuzz::modelMember> out;
  for (const kivpak::archiveEntry& e : list) {
    out.push_back({e.name, e.offset, e.length, e.mtime});
  }
  return out;
}

// The walk as the model sees it, compared member by member.
void requireTheModelsWalk(const kivpak::salvageResult& found, std::string_view bytes) {
  const kivpak::fuzz::modelWalk model = kivpak::fuzz::walkModel(bytes);
  std::vector<kivpak::fuzz::modelLoss> lost;
  std::optional<std::int64_t> afterEndMarker;
  for (const kivpak::damage& d : found.damages) {
    if (d.lost) {
      lost.push_back({d.name, d.offset});
    }
    if (d.reason == kivpak::msg::kAfterEndMarker) {
      afterEndMarker = d.offset;
    }
  }
  const char* differs = membersOf(found.info.entries) != model.kept ? "kept members"
                        : lost != model.lost                        ? "lost members"
                        : membersOf(found.unsure) != model.unsure   ? "unsure members"
                        : afterEndMarker != model.afterEndMarker    ? "bytes after an end marker"
                                                                    : nullptr;
  if (differs != nullptr) {
    std::fprintf(stderr, "salvage and its model differ in the %s\n", differs);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small backup can decode to gigabytes: writes past this fail the member
  // instead of filling the disk.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the compression named and how files are made durable.
  static constexpr const char* kNamed[] = {"", "none", "zlib", "gzip", "bzip2", "deflate"};
  const std::string named = kNamed[data[0] % std::size(kNamed)];
  kivpak::extractOptions options;
  options.groupCommits = (data[0] & 0x40) != 0;
  options.jobs = (data[0] & 0x80) != 0 ? 3 : 1;

  const fsys::path sandbox = kivpak::fuzz::workFolder() / "salvage";
  fsys::remove_all(sandbox);
  fsys::create_directories(sandbox);
  const fsys::path backup = sandbox / "backup.kivpak";
  const fsys::path out = sandbox / "out";
  kivpak::fuzz::writeFile(backup, data + 1, size - 1);

  std::vector<std::string> names;
  if (const auto opened = kivpak::backupFile::open(backup.string()); opened.ok()) {
    if (const auto found = kivpak::salvageArchive(opened.value()); found.ok()) {
      requireTheModelsWalk(found.value(),
                           std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
      for (const auto* list : {&found.value().info.entries, &found.value().unsure}) {
        for (const kivpak::archiveEntry& e : *list) {
          names.push_back(e.name);
        }
      }
    }
  }
  std::stop_source stop;
  const kivpak::salvageOutcome salvaged = kivpak::runSalvageJob(
      stop.get_token(), backup.string(), out.string(), {}, options, {{}, named});
  const kivpak::salvageOutcome checked =
      kivpak::checkSalvage(stop.get_token(), backup.string(), options.jobs, {}, {{}, named});
  kivpak::fuzz::requireOnlyMembers(sandbox, backup, out, names);

  // The same bytes extracted plainly, one member at a time.
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(backup.string());
  if (!info.ok() || !named.empty()) {
    return 0;
  }
  const fsys::path plain = kivpak::fuzz::workFolder() / "plain";
  fsys::remove_all(plain);
  const kivpak::extractResult whole = kivpak::extractArchive(
      stop.get_token(), backup.string(), plain.string(), &info.value(), nullptr);
  if (whole.error) {
    return 0;
  }
  const auto sound = [&](const kivpak::salvageOutcome& o) {
    return !o.error && o.damages.empty() && o.membersDone == whole.filesWritten;
  };
  if (!sound(salvaged) || !sound(checked) ||
      kivpak::fuzz::treeOf(out, info.value().entries) !=
          kivpak::fuzz::treeOf(plain, info.value().entries)) {
    std::abort();  // salvage differs from a plain extraction of a sound backup
  }
  return 0;
}
