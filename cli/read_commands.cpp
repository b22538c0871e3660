// kivpak cat and kivpak test: members read through the extraction's decoders
// and checks, without writing files.
#include <cerrno>
#include <cstring>

#include "archive/read_members.h"
#include "archive/scanner.h"
#include "archive/selection.h"
#include "commands.h"
#include "console.h"
#include "job/extraction_job.h"
#include "job/salvage_job.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

// The backup, open once, and its scan, when its members can be read.
struct readableBackup {
  backupFile file;
  archiveInfo info;
};

Result<readableBackup> openReadable(const std::string& path) {
  Result<backupFile> file = backupFile::open(path);
  if (!file.ok()) {
    return file.error();
  }
  Result<archiveInfo> scanned = analyzeArchive(file.value());
  if (!scanned.ok()) {
    return scanned.error();
  }
  if (Error e = checkReadable(scanned.value())) {
    return e;
  }
  return readableBackup{std::move(file).value(), std::move(scanned).value()};
}

// The sink's error when standard output fails. Its reason is the system's,
// which only the stream knows: run() reports it once, after closing.
const Error& outputFailed() {
  static const Error failed = fail(msg::kWriteError, {std::strerror(EIO)});
  return failed;
}

// The end of a command that read members: the exit status for its error.
int finish(const Error& error, const environment& env, errorOutput& errors) {
  if (!error || error.is(outputFailed())) {
    return kExitOk;
  }
  if (error.is(errCancelled())) {
    errors.error(std::string(msg::kStopped));
    return env.cancelStatus ? env.cancelStatus->load() : kExitCancelled;
  }
  errors.error(error.message());
  return kExitFailed;
}

class streamSink final : public byteSink {
 public:
  explicit streamSink(std::ostream& out) : out_(out) {}
  Error write(std::span<const char> data) override {
    if (!out_.write(data.data(), static_cast<std::streamsize>(data.size()))) {
      return outputFailed();
    }
    return {};
  }

 private:
  std::ostream& out_;
};

// Keeps nothing, so members may reach it from several threads at once.
class discardingSink final : public byteSink {
 public:
  Error write(std::span<const char>) override { return {}; }
};

}  // namespace

int catCommand(const std::string& backup, const std::vector<std::string>& members, unsigned jobs,
               const environment& env, std::ostream& out, errorOutput& errors) {
  const Result<readableBackup> opened = openReadable(backup);
  if (!opened.ok()) {
    return finish(opened.error(), env, errors);
  }
  const archiveInfo& info = opened.value().info;
  const Result<std::vector<const archiveEntry*>> found = findMembers(info, members);
  if (!found.ok()) {
    return finish(found.error(), env, errors);
  }
  useBinaryOutput();
  streamSink sink(out);
  // The members' bytes go out in the order asked for; only a large bzip2
  // member is decoded on several threads.
  const Error error = readMembers(env.cancel, opened.value().file, &info, found.value(), sink, jobs,
                                  readOrder::kept, {});
  out.flush();
  return finish(error, env, errors);
}

int testCommand(const testRequest& request, const environment& env, std::ostream& out,
                errorOutput& errors) {
  const progressFunc onProgress = errors.progress(request.quiet);
  if (request.salvage) {
    const salvageOutcome checked = checkSalvage(env.cancel, request.backup, request.jobs,
                                                onProgress, {{}, request.compression});
    errors.endProgress();
    if (checked.error) {
      return finish(checked.error, env, errors);
    }
    for (const damage& d : checked.damages) {
      errors.error(damageText(d));
    }
    errors.count(msg::kMembersOkKey, checked.membersDone);
    countLosses(errors, checked);
    if (!request.quiet) {
      out << fill(msg::kMembersOk, {std::to_string(checked.membersDone)}) << '\n';
      if (!checked.damages.empty()) {
        out << lostSummary(checked) << '\n';
      }
    }
    return salvageStatus(checked.damages.size(), checked.membersDone);
  }
  const Result<readableBackup> opened = openReadable(request.backup);
  if (!opened.ok()) {
    return finish(opened.error(), env, errors);
  }
  const archiveInfo& info = opened.value().info;
  std::vector<const archiveEntry*> members;
  for (const archiveEntry& entry : info.entries) {
    members.push_back(&entry);
  }
  discardingSink sink;
  const Error error = readMembers(env.cancel, opened.value().file, &info, members, sink,
                                  request.jobs, readOrder::interleaved, onProgress);
  errors.endProgress();
  if (!error) {
    errors.count(msg::kMembersOkKey, static_cast<std::int64_t>(members.size()));
  }
  if (!error && !request.quiet) {
    out << fill(msg::kMembersOk, {std::to_string(members.size())}) << '\n';
  }
  return finish(error, env, errors);
}

}  // namespace kivpak::cli
