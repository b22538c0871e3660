#include "archive/extract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "archive/messages.h"
#include "archive/metadata.h"
#include "archive/path.h"
#include "fs/file.h"
#include "member_writer.h"
#include "name_index.h"
#include "pending_group.h"
#include "temporary_name.h"
#include "worker_pool.h"

namespace kivpak {
namespace {

// The member's final path: its name, whose backslashes separate folders,
// joined under the destination and cleaned.
std::string finalPathOf(const std::string& destination, std::string name) {
  if constexpr (nativeStyle == pathStyle::posix) {
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  return joinPath(destination, name, nativeStyle);
}

// A second guard behind the member path rules: the final path must lie
// inside the destination.
bool staysInside(const std::string& destination, const std::string& finalPath) {
  const std::optional<std::string> relative = relativePath(destination, finalPath, nativeStyle);
  if (!relative || *relative == ".." || isAbsolutePath(*relative, nativeStyle)) {
    return false;
  }
  const std::string climb = std::string("..") + separator(nativeStyle);
  return !relative->starts_with(climb);
}

// The elements of a member's name, whose backslashes separate folders.
std::vector<std::string_view> elementsOf(std::string_view name) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('\\', start);
    elements.push_back(name.substr(start, end - start));
    if (end == std::string_view::npos) {
      return elements;
    }
    start = end + 1;
  }
}

// A temporary file taking a member's decoded bytes.
class fileSink final : public byteSink {
 public:
  explicit fileSink(fs::temporaryFile& file) : file_(file) {}
  Error write(std::span<const char> data) override { return file_.write(data); }

 private:
  fs::temporaryFile& file_;
};

// The member's temporary file in its folder: the suffixed name, or short
// names tried in turn while they are taken.
Result<fs::temporaryFile> createTemporary(const fs::folder& where, std::string_view name) {
  for (unsigned attempt = 0;; ++attempt) {
    bool suffixed = false;
    bool taken = false;
    Result<fs::temporaryFile> created = fs::temporaryFile::create(
        where, temporaryName(name, attempt, nativeStyle, suffixed), taken);
    if (created.ok() || !taken || suffixed || attempt + 1 == kTemporaryNameAttempts) {
      return created;
    }
  }
}

}  // namespace

Error ensureEmptyDir(const std::string& path) {
  const Result<fs::fileKind> kind = fs::linkStatus(path);
  if (!kind.ok()) {
    return kind.error();
  }
  if (kind.value() == fs::fileKind::none) {
    return fs::createFolders(path);
  }
  if (kind.value() != fs::fileKind::folder) {
    return fail(msg::kNotANormalFolder);
  }
  const Result<std::string> first = fs::firstName(path);
  if (!first.ok()) {
    return first.error();
  }
  if (!first.value().empty()) {
    return fail(msg::kFolderNotEmpty);
  }
  return {};
}

namespace {

// What every member of one extraction shares.
struct extraction {
  const std::string& backupPath;
  const std::string& destination;
  const fs::folder& root;
  const fs::readOnlyFile& backup;
  std::string_view compression;
};

// One member written completely under its temporary name, not yet in place,
// reading the backup through backup, counting the stored bytes it draws in
// processed and calling onRead after each read. Errors come as the job
// reports them.
Result<pendingMember> writeToTemporary(const extraction& job, const archiveEntry& entry,
                                       const fs::readOnlyFile& backup, const std::stop_token& ctx,
                                       std::int64_t& processed,
                                       const std::function<void()>& onRead) {
  const std::string finalPath = finalPathOf(job.destination, entry.name);
  if (!staysInside(job.destination, finalPath)) {
    return fail(msg::kUnsafeFilePath, {entry.name});
  }
  const std::vector<std::string_view> elements = elementsOf(entry.name);
  bool metLink = false;
  Result<fs::folder> parent =
      job.root.makeFolders(std::span(elements).first(elements.size() - 1), metLink);
  if (!parent.ok()) {
    // A link met on the way is the backup's business no more than a failing
    // member is; any other folder error is the file system's own.
    return metLink ? fail(msg::kErrorExtracting, {entry.name, parent.error().message()})
                   : parent.error();
  }
  Result<fs::temporaryFile> temporary = createTemporary(parent.value(), elements.back());
  if (!temporary.ok()) {
    return fail(msg::kCannotCreate, {entry.name, temporary.error().message()});
  }
  fileSink sink(temporary.value());
  const Error failed =
      writeMember({sink, backup, ctx, processed, onRead, entry, job.compression, processed});
  if (failed) {
    return ctx.stop_requested() ? errCancelled()
                                : fail(msg::kErrorExtracting, {entry.name, failed.message()});
  }
  return pendingMember{&entry, std::move(parent).value(), std::move(temporary).value(),
                       std::string(elements.back())};
}

// Whether the member must wait for the members in names to be in place.
bool mustWait(const nameIndex& names, const archiveEntry& entry) {
  bool suffixed = false;
  const std::string temporary =
      temporaryName(elementsOf(entry.name).back(), 0, nativeStyle, suffixed);
  return names.meets(entry.name, temporary, suffixed);
}

// A member written completely goes into place on its own (flushed, timed,
// renamed, reported), or into the group, which is committed when due. Errors
// come as the job reports them: the member's own, or the group's.
Error take(Result<pendingMember> written, const extractOptions& options,
           throttledReporter& reporter, pendingGroup& group) {
  if (!written.ok()) {
    return written.error();
  }
  pendingMember& member = written.value();
  const archiveEntry& entry = *member.entry;
  if (!options.groupCommits) {
    if (Error e = member.file.commit(member.finalName, entry.mtime)) {
      return fail(msg::kErrorExtracting, {entry.name, e.message()});
    }
    reporter.countWritten();
    reporter.report(entry.name, true);
    return {};
  }
  if (Error e = member.file.complete(entry.mtime)) {
    return fail(msg::kErrorExtracting, {entry.name, e.message()});
  }
  group.add(std::move(member));
  return group.due() ? group.commit() : Error{};
}

// Members started per worker: while the oldest is still being written, the
// workers go on with later ones instead of waiting for it to be taken.
constexpr std::size_t kAheadPerJob = 16;

// A member being written on a worker thread.
struct inFlight {
  const archiveEntry* entry;
  std::future<Result<pendingMember>> result;
  std::shared_ptr<std::atomic<std::int64_t>> drawn;  // stored bytes read so far
};

// Writes up to options.jobs members at once on worker threads, each into
// its own temporary file, and puts them into place in archive order. The
// first failing member in archive order decides the outcome; members after
// it that were written ahead are removed, never put in place. Reports come
// from this thread only.
extractResult extractInParallel(const extraction& job, const archiveInfo& info,
                                const std::stop_token& ctx, const extractOptions& options,
                                std::int64_t& processed, throttledReporter& reporter,
                                pendingGroup& group) {
  std::stop_source workStop;  // stops the workers: on cancel, or once a member failed
  const std::stop_callback linked(ctx, [&workStop] { workStop.request_stop(); });
  std::deque<inFlight> running;
  nameIndex runningNames;
  std::int64_t finishedBytes = 0;
  workerPool pool(options.jobs);

  // Waits for every member still running and drops them (their temporary
  // files go with them), then ends the job once the group is in place.
  const auto finish = [&](Error error) -> extractResult {
    workStop.request_stop();
    for (inFlight& r : running) {
      r.result.wait();
    }
    running.clear();
    Error committed = group.commit();
    return {reporter.written(), committed ? committed : error};
  };
  const auto start = [&](const archiveEntry& entry) {
    auto promise = std::make_shared<std::promise<Result<pendingMember>>>();
    auto drawn = std::make_shared<std::atomic<std::int64_t>>(0);
    running.push_back({&entry, promise->get_future(), drawn});
    runningNames.add(entry.name);
    pool.run([&job, &entry, promise, drawn, token = workStop.get_token()] {
      // Each worker reads the backup through a handle of its own.
      Result<fs::readOnlyFile> backup = fs::readOnlyFile::open(job.backupPath);
      if (!backup.ok()) {
        promise->set_value(fail(msg::kErrorExtracting, {entry.name, backup.error().message()}));
        return;
      }
      std::int64_t read = 0;
      const std::function<void()> onRead = [&] { drawn->store(read, std::memory_order_relaxed); };
      promise->set_value(writeToTemporary(job, entry, backup.value(), token, read, onRead));
    });
  };
  const auto report = [&](const archiveEntry& current, bool forced) {
    processed = finishedBytes;
    for (const inFlight& r : running) {
      processed += r.drawn->load(std::memory_order_relaxed);
    }
    reporter.report(current.name, forced);
  };

  std::size_t next = 0;
  while (true) {
    while (next < info.entries.size() && running.size() < kAheadPerJob * options.jobs &&
           !ctx.stop_requested()) {
      const archiveEntry& entry = info.entries[next];
      if (mustWait(runningNames, entry)) {
        break;  // after the members running now are in place
      }
      if (mustWait(group.names(), entry)) {
        if (!running.empty()) {
          break;
        }
        if (Error e = group.commit()) {
          return finish(e);
        }
      }
      start(entry);
      ++next;
    }
    if (running.empty()) {
      break;
    }
    inFlight& oldest = running.front();
    while (oldest.result.wait_for(std::chrono::nanoseconds(throttledReporter::kIntervalNs)) !=
           std::future_status::ready) {
      report(*oldest.entry, false);
    }
    Result<pendingMember> member = oldest.result.get();
    const archiveEntry& entry = *oldest.entry;
    runningNames.remove(entry.name);
    finishedBytes += oldest.drawn->load(std::memory_order_relaxed);
    running.pop_front();
    report(entry, false);
    if (Error e = take(std::move(member), options, reporter, group)) {
      return finish(e);
    }
  }
  return finish(ctx.stop_requested() ? errCancelled() : Error{});
}

}  // namespace

extractResult extractArchive(std::stop_token ctx, const std::string& backupPath,
                             const std::string& destination, const archiveInfo* info,
                             const progressFunc& callback, const monotonicClock& clock,
                             const extractOptions& options) {
  const Result<std::string> compression = readableCompression(info);
  if (!compression.ok()) {
    return {0, compression.error()};
  }
  if (Error e = ensureEmptyDir(destination)) {
    return {0, e};
  }
  const Result<fs::readOnlyFile> backup = fs::readOnlyFile::open(backupPath);
  if (!backup.ok()) {
    return {0, backup.error()};
  }
  // Everything below the destination is reached from this handle.
  const Result<fs::folder> root = fs::folder::open(destination);
  if (!root.ok()) {
    return {0, root.error()};
  }

  std::int64_t processed = 0;
  throttledReporter reporter(callback, *info, processed, clock);
  const extraction job{backupPath, destination, root.value(), backup.value(), compression.value()};
  pendingGroup group(root.value(), reporter, clock, options.flush);
  if (options.jobs > 1) {
    return extractInParallel(job, *info, ctx, options, processed, reporter, group);
  }
  // The job ends with this error, once the complete members still pending
  // are in place.
  const auto finish = [&](Error error) -> extractResult {
    Error committed = group.commit();
    return {reporter.written(), committed ? committed : error};
  };
  for (const archiveEntry& entry : info->entries) {
    if (ctx.stop_requested()) {
      return finish(errCancelled());
    }
    if (mustWait(group.names(), entry)) {
      if (Error e = group.commit()) {
        return {reporter.written(), e};
      }
    }
    const std::function<void()> onRead = [&] { reporter.report(entry.name, false); };
    if (Error e = take(writeToTemporary(job, entry, backup.value(), ctx, processed, onRead),
                       options, reporter, group)) {
      return finish(e);
    }
  }
  return finish({});
}

}  // namespace kivpak
