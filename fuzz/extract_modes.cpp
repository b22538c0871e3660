// Every way of extracting must leave what one member at a time leaves. Input:
// one byte for the mode (bit 0 grouped commits, bits 1-2 the jobs, bits 3-4
// the files a group holds, bit 5 groups that are due at once), then the
// backup. Each input is extracted one at a time and in that mode, into a
// sandbox each, with few open files allowed; the two must end with the same
// count and message, the same files (bytes and times) and the same folders,
// and the sandboxes may hold nothing the backup does not name.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "archive/scanner.h"
#include "fuzz_input.h"

namespace fsys = std::filesystem;

namespace {

struct outcome {
  std::int64_t written = 0;
  std::string message;
  kivpak::fuzz::folderTree tree;
};

outcome extractInto(const std::string& which, const fsys::path& backup,
                    const kivpak::archiveInfo& info, const kivpak::extractOptions& options,
                    const std::vector<std::string>& names) {
  const fsys::path sandbox = kivpak::fuzz::workFolder() / which;
  fsys::remove_all(sandbox);
  fsys::create_directories(sandbox);
  const fsys::path out = sandbox / "out";
  std::stop_source stop;
  const kivpak::extractResult result =
      kivpak::extractArchive(stop.get_token(), backup.string(), out.string(), &info, nullptr,
                             kivpak::steadyNanoseconds, options);
  kivpak::fuzz::requireOnlyMembers(sandbox, backup, out, names);
  // Messages name paths in the sandbox, which differ between the two runs.
  std::string message = result.error.message();
  for (std::size_t at; (at = message.find(sandbox.string())) != std::string::npos;) {
    message.replace(at, sandbox.string().size(), "SANDBOX");
  }
  return {result.filesWritten, message, kivpak::fuzz::treeOf(out, info.entries)};
}

// The files the first count members leave in place: one per distinct name,
// as a later member of the same name replaces an earlier one.
std::size_t placedFiles(const std::vector<std::string>& names, std::int64_t count) {
  std::set<std::string> distinct(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
  return distinct.size();
}

[[noreturn]] void fail(const char* what, const outcome& one, const outcome& other) {
  std::fprintf(stderr, "extract_modes: %s differ\n", what);
  for (const outcome* o : {&one, &other}) {
    std::fprintf(stderr, "  %s: %lld written, \"%s\", %zu files, %zu folders\n",
                 o == &one ? "one at a time" : "mode", static_cast<long long>(o->written),
                 o->message.c_str(), o->tree.files.size(), o->tree.folders.size());
    for (const auto& [path, file] : o->tree.files) {
      std::fprintf(stderr, "    %s: %zu bytes, time %lld\n", path.c_str(), file.first.size(),
                   static_cast<long long>(file.second.time_since_epoch().count()));
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small backup can decode to gigabytes: writes past this fail the member
  // instead of filling the disk.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit size{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &size);
  // Open files stay bounded in every mode, far below a stock limit.
  const rlimit files{64, 64};
  setrlimit(RLIMIT_NOFILE, &files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t mode = data[0];
  const fsys::path backup = kivpak::fuzz::workFolder() / "backup.kivpak";
  kivpak::fuzz::writeFile(backup, data + 1, size - 1);
  const kivpak::Result<kivpak::archiveInfo> info = kivpak::analyzeArchive(backup.string());
  if (!info.ok()) {
    return 0;
  }
  std::vector<std::string> names;
  for (const kivpak::archiveEntry& e : info.value().entries) {
    names.push_back(e.name);
  }

  static constexpr unsigned kJobs[] = {1, 2, 4, 4};
  kivpak::extractOptions chosen;
  chosen.groupCommits = (mode & 0x01) != 0;
  chosen.jobs = kJobs[(mode >> 1) & 3];
  // Groups small enough to fill and commit within one input.
  chosen.groupLimit = {1 + static_cast<std::size_t>((mode >> 3) & 3), 4 << 10,
                       (mode & 0x20) != 0 ? 0 : kivpak::groupLimits{}.ageNs};

  const outcome one = extractInto("one", backup, info.value(), {}, names);
  const outcome other = extractInto("mode", backup, info.value(), chosen, names);
  if (one.written != other.written || one.message != other.message) {
    fail("count or message", one, other);
  }
  if (one.tree != other.tree) {
    fail("files or folders", one, other);
  }
  if (one.tree.files.size() != placedFiles(names, one.written)) {
    fail("count against the files in place", one, other);
  }
  return 0;
}
