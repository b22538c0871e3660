#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stop_token>
#include <streambuf>
#include <string>
#include <vector>

#include "archive/restore.h"
#include "error_output.h"

namespace kivpak {
struct damage;          // archive/salvage.h
struct salvageOutcome;  // job/salvage_job.h
}  // namespace kivpak

namespace kivpak::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the backup was refused or the job failed
inline constexpr int kExitUsage = 2;
// Stopped, as a shell reports a program that the signal ended: SIGHUP (the
// terminal went away), Ctrl-C, SIGTERM.
inline constexpr int kExitHangUp = 129;
inline constexpr int kExitCancelled = 130;
inline constexpr int kExitTerminated = 143;
// diff: something differs, which is what it found, not a failure.
inline constexpr int kExitDiffers = 1;
// The reader of the results went away (a closed pipe): as a shell reports a
// program that SIGPIPE ended, so pipelines see what they see from other tools.
inline constexpr int kExitReaderGone = 141;

// What the program's surroundings give a command.
struct environment {
  std::stop_token cancel;     // stopped when the user presses Ctrl-C or a signal asks to stop
  bool showProgress = false;  // standard error is a terminal
  // The exit status of a cancelled command (130, 143, 129); 130 when null.
  const std::atomic<int>* cancelStatus = nullptr;
};

// Results on their way to standard output. The program's own buffer, written
// with the system's calls, so that each failed write keeps the system's error
// number; run() reports it once, after closing.
class resultOutput final : public std::streambuf {
 public:
  // write puts all of data out; close closes the destination. Both return 0,
  // or the errno value that tells why they failed.
  resultOutput(std::function<int(std::span<const char> data)> write, std::function<int()> close);
  resultOutput(const resultOutput&) = delete;
  resultOutput& operator=(const resultOutput&) = delete;

  // Writes what is buffered and, when anything was written, closes the
  // destination: some file systems report a lost write only then. Returns
  // the error number of the first failure, 0 when everything went out.
  int close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  std::function<int(std::span<const char>)> write_;
  std::function<int()> close_;
  std::vector<char> buffer_;
  int error_ = 0;
  bool written_ = false;
  bool closed_ = false;
};

// Runs the command line (arguments without the program name). Results go to
// out; progress, messages and "kivpak: <error>" go to err, or with
// "--progress json" JSON objects only (error_output.h). When out fails
// (a resultOutput is closed here), the status becomes 1 with "kivpak: write
// error: REASON", or kExitReaderGone without a word when the reader went away.
int run(const std::vector<std::string>& args, const environment& env, std::ostream& out,
        std::ostream& err);

// kivpak list [--json] [--salvage] BACKUP
int listCommand(const std::string& backup, bool json, std::ostream& out, std::ostream& err,
                bool salvage = false);

// What is said of a damage of a salvage: a lost member by name ("lost PATH:
// REASON"), anything else by the bytes concerned ("damaged bytes FIRST to
// LAST: REASON"), with the member's name where known.
std::string damageText(const damage& d);

// The status of a salvage that ran to its end: 0 only for a sound backup
// with something in it.
int salvageStatus(std::size_t damages, std::int64_t membersDone);

// "members lost: M, bytes lost: B", the last line of a damaged salvage's summary.
std::string lostSummary(const salvageOutcome& outcome);
// The same figures for the result object.
void countLosses(errorOutput& errors, const salvageOutcome& outcome);

struct extractRequest {
  std::string backup;
  std::optional<std::string> destination;  // none: beside the backup
  std::vector<std::string> patterns;       // none: every member
  bool ignoreCase = false;
  bool flushEach = false;
  unsigned jobs = 1;
  bool quiet = false;
  bool salvage = false;
  std::string compression;  // with salvage: the user's; empty: the backup's
  std::vector<std::string> excludes = {};
  std::optional<restoreRules> overwrite = {};  // none: DEST must be new or empty
  bool dryRun = false;
};

// kivpak extract [OPTION]... BACKUP [DEST [PATTERN...]]
int extractCommand(const extractRequest& request, const environment& env, std::ostream& out,
                   errorOutput& errors);

// kivpak cat BACKUP MEMBER...: the members' bytes go to out, in order, a
// large bzip2 member decoded on up to jobs threads.
int catCommand(const std::string& backup, const std::vector<std::string>& members, unsigned jobs,
               const environment& env, std::ostream& out, errorOutput& errors);

struct testRequest {
  std::string backup;
  bool quiet = false;
  unsigned jobs = 1;
  bool salvage = false;
  std::string compression;  // with salvage: the user's; empty: the backup's
};

struct diffRequest {
  std::string backup;
  std::string folder;
  std::vector<std::string> patterns;
  std::vector<std::string> excludes;
  bool ignoreCase = false;
  bool extra = false;
  bool json = false;
  compareBy compare = compareBy::content;
  unsigned jobs = 1;
};

// kivpak diff [OPTION]... BACKUP DIR [PATTERN...]: 0 when nothing differs, 1
// when something does, 2 for trouble.
int diffCommand(const diffRequest& request, const environment& env, std::ostream& out,
                errorOutput& errors);

// kivpak test [OPTION]... BACKUP
int testCommand(const testRequest& request, const environment& env, std::ostream& out,
                errorOutput& errors);

struct mountCommandRequest {
  std::string backup;
  std::string mountPoint;
  bool salvage = false;
  std::string compression;  // with salvage: the user's; empty: the backup's
  bool foreground = false;
  unsigned jobs = 1;
};

// kivpak mount [OPTION]... BACKUP MOUNTPOINT: returns once the view is ready
// (or, with foreground, once it is unmounted).
int mountCommand(const mountCommandRequest& request, const environment& env, std::ostream& err);

// kivpak unmount [--force] MOUNTPOINT
int unmountCommand(const std::string& mountPoint, bool force, std::ostream& err);

// The last line of every failure: "kivpak: " and the message exactly, its
// control characters and invalid bytes escaped (text::visible).
void reportError(std::ostream& err, const std::string& message);

}  // namespace kivpak::cli
