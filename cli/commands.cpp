/*
 * Runs one command line from its words to an exit status. run maps the platform's help switch, and
 * runCommand answers help and version itself or parses the options and picks a runner from
 * kRunners. A runner checks operands and options, then hands them to the command proper, which
 * gives the status. After that, or after a caught bad_alloc or system_error, endOutput flushes and
 * closes the results and may turn success into failure when they could not be written.
 * resultOutput is the buffer beneath that output and remembers the first error.
 */
#include "commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "archive/text.h"
#include "archive/threads.h"
#include "arguments.h"
#include "console.h"
#include "help.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

// command is null while no known command has been named; the hint is then made without one.
int usageError(errorOutput& errors, std::string_view problem, const commandHelp* command) {
  errors.error(std::string(problem));
  errors.hint(usageHint(command));
  return kExitUsage;
}

// A whole number from 1 to 256, or nothing.
std::optional<unsigned> positiveNumber(const std::string& text) {
  unsigned value = 0;
  // from_chars stops at the first character that does not fit, so the whole text must be used up:
  // 8 passes, while 8x, -1, 0, 300 and an empty text give nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 256) {
    return std::nullopt;
  }
  return value;
}

// The names --compression takes.
constexpr std::array<std::string_view, 5> kCompressionNames{"none", "zlib", "gzip", "bzip2",
                                                            "deflate"};

// A command whose arguments parsed, on its way to its runner.
struct commandCall {
  // The members are references, so what they name must outlive the call; runCommand holds the
  // parsed arguments until the runner returns.
  const commandHelp& command;
  const arguments& parsed;
  const environment& env;
  std::ostream& out;
  errorOutput& errors;

  const std::vector<std::string>& operands() const { return parsed.operands; }
  int wrong(std::string_view problem) const { return usageError(errors, problem, &command); }

  // The members to decode at once: --jobs, or one for each processor.
  // Nothing when --jobs is no number from 1 to 256.
  std::optional<unsigned> jobs() const {
    const auto given = parsed.options.find("--jobs");
    if (given == parsed.options.end()) {
      // hardware_concurrency may return 0 when the number is unknown; max turns that into 1.
      return std::max(1u, std::thread::hardware_concurrency());
    }
    return positiveNumber(given->second);
  }
  // --salvage and the --compression it reads with: false for a compression
  // that is none of the five names, or one given without --salvage.
  bool salvage(bool& salvaging, std::string& compression) const {
    salvaging = parsed.has("--salvage");
    const auto given = parsed.options.find("--compression");
    if (given == parsed.options.end()) {
      return true;
    }
    // Stored before it is checked, so after false the caller must not use it and answers with
    // wrongCompression.
    compression = given->second;
    return salvaging && std::find(kCompressionNames.begin(), kCompressionNames.end(),
                                  compression) != kCompressionNames.end();
  }
  int wrongCompression() const {
    // For use after salvage returned false. That happens only when --compression was given, so
    // at() below finds it.
    if (!parsed.has("--salvage")) {
      return wrong("--compression is only for --salvage");
    }
    return wrong("--compression takes none, zlib, gzip, bzip2 or deflate: " +
                 parsed.options.at("--compression"));
  }
  int wrongJobs() const {
    // jobs gives nothing only for a --jobs that was given, so at() finds it.
    return wrong("--jobs takes a number from 1 to 256: " + parsed.options.at("--jobs"));
  }
};

int runList(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.size() != 1) {
    return call.wrong("list takes one backup");
  }
  return listCommand(operands[0], call.parsed.has("--json"), call.out, call.errors.stream(),
                     call.parsed.has("--salvage"));
}

// The rules --overwrite and --compare give; false for a word that is none
// of theirs, or --compare without --overwrite if-changed.
bool overwriteRules(const commandCall& call, std::optional<restoreRules>& rules) {
  const auto when = call.parsed.options.find("--overwrite");
  const auto compare = call.parsed.options.find("--compare");
  if (when == call.parsed.options.end()) {
    // Without --overwrite the rules stay as they came, and the two options that refine it are
    // refused on their own.
    return compare == call.parsed.options.end() && !call.parsed.has("--no-same-owner");
  }
  restoreRules chosen;
  if (when->second == "never") {
    chosen.when = overwriteWhen::never;
  } else if (when->second == "if-changed") {
    chosen.when = overwriteWhen::ifChanged;
  } else if (when->second == "if-newer") {
    chosen.when = overwriteWhen::ifNewer;
  } else if (when->second == "always") {
    chosen.when = overwriteWhen::always;
  } else {
    return false;
  }
  if (compare != call.parsed.options.end()) {
    if (chosen.when != overwriteWhen::ifChanged) {
      return false;
    }
    // quick is accepted and leaves the default of restoreRules in place; another word is refused.
    if (compare->second == "content") {
      chosen.compare = compareBy::content;
    } else if (compare->second != "quick") {
      return false;
    }
  }
  chosen.keepOwners = !call.parsed.has("--no-same-owner");
  // Set last, so a refused command line leaves rules untouched.
  rules = chosen;
  return true;
}

// Finds again which check of overwriteRules failed, so the two must change together and this is
// called only after false. For --overwrite if-newer --compare quick the word is known but not
// if-changed, so the message is that --compare needs if-changed. What is left at the end is a bad
// --compare word, which is why at() is sure to find one.
int wrongOverwrite(const commandCall& call) {
  const auto when = call.parsed.options.find("--overwrite");
  if (when == call.parsed.options.end() && call.parsed.has("--no-same-owner")) {
    return call.wrong("--no-same-owner is only for --overwrite");
  }
  if (when == call.parsed.options.end()) {
    return call.wrong("--compare is only for --overwrite if-changed");
  }
  const std::string_view word = when->second;
  if (word != "never" && word != "if-changed" && word != "if-newer" && word != "always") {
    return call.wrong("--overwrite takes never, if-changed, if-newer or always: " + when->second);
  }
  if (word != "if-changed") {
    return call.wrong("--compare is only for --overwrite if-changed");
  }
  return call.wrong("--compare takes quick or content: " + call.parsed.options.at("--compare"));
}

int runExtract(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.empty()) {
    return call.wrong("extract needs a backup");
  }
  extractRequest request;
  request.backup = operands[0];
  // The second operand is the destination, so patterns can be given only after one; with the
  // backup alone both keep their defaults.
  if (operands.size() > 1) {
    request.destination = operands[1];
    request.patterns.assign(operands.begin() + 2, operands.end());
  }
  request.ignoreCase = call.parsed.has("--ignore-case");
  request.flushEach = call.parsed.has("--flush-each");
  request.quiet = call.parsed.has("--quiet");
  // The checks return at the first problem, in this order: compression, overwriting, dry run with
  // salvage, jobs.
  if (!call.salvage(request.salvage, request.compression)) {
    return call.wrongCompression();
  }
  if (!overwriteRules(call, request.overwrite)) {
    return wrongOverwrite(call);
  }
  request.excludes = call.parsed.every("--exclude");
  request.dryRun = call.parsed.has("--dry-run");
  if (request.dryRun && request.salvage) {
    // What a salvage recovers is known only once every member was read.
    return call.wrong("--dry-run cannot be combined with --salvage");
  }
  const std::optional<unsigned> jobs = call.jobs();
  if (!jobs) {
    return call.wrongJobs();
  }
  request.jobs = *jobs;
  return extractCommand(request, call.env, call.out, call.errors);
}

int runDiff(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.size() < 2) {
    return call.wrong("diff needs a backup and a folder");
  }
  diffRequest request;
  request.backup = operands[0];
  request.folder = operands[1];
  // The check above makes sure of two operands, so begin() + 2 is at most end(), which gives an
  // empty list.
  request.patterns.assign(operands.begin() + 2, operands.end());
  request.excludes = call.parsed.every("--exclude");
  request.ignoreCase = call.parsed.has("--ignore-case");
  request.extra = call.parsed.has("--extra");
  request.json = call.parsed.has("--json");
  if (const auto compare = call.parsed.options.find("--compare");
      compare != call.parsed.options.end()) {
    // content is accepted and leaves the request's default in place, as leaving --compare out
    // does.
    if (compare->second == "quick") {
      request.compare = compareBy::quick;
    } else if (compare->second != "content") {
      return call.wrong("--compare takes quick or content: " + compare->second);
    }
  }
  const std::optional<unsigned> jobs = call.jobs();
  if (!jobs) {
    return call.wrongJobs();
  }
  request.jobs = *jobs;
  return diffCommand(request, call.env, call.out, call.errors);
}

int runCat(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.size() < 2) {
    return call.wrong("cat needs a backup and at least one member");
  }
  // cat takes no --jobs: one thread for each processor.
  return catCommand(operands[0], {operands.begin() + 1, operands.end()}, *call.jobs(), call.env,
                    call.out, call.errors);
}

int runTest(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.size() != 1) {
    return call.wrong("test takes one backup");
  }
  testRequest request;
  request.backup = operands[0];
  request.quiet = call.parsed.has("--quiet");
  if (!call.salvage(request.salvage, request.compression)) {
    return call.wrongCompression();
  }
  const std::optional<unsigned> jobs = call.jobs();
  if (!jobs) {
    return call.wrongJobs();
  }
  request.jobs = *jobs;
  return testCommand(request, call.env, call.out, call.errors);
}

int runMount(const commandCall& call) {
  const std::vector<std::string>& operands = call.operands();
  if (operands.size() != 2) {
    return call.wrong("mount takes a backup and a mount point");
  }
  mountCommandRequest request;
  request.backup = operands[0];
  request.mountPoint = operands[1];
  request.foreground = call.parsed.has("--foreground");
  if (!call.salvage(request.salvage, request.compression)) {
    return call.wrongCompression();
  }
  const std::optional<unsigned> jobs = call.jobs();
  if (!jobs) {
    return call.wrongJobs();
  }
  request.jobs = *jobs;
  return mountCommand(request, call.env, call.errors.stream());
}

int runUnmount(const commandCall& call) {
  if (call.operands().size() != 1) {
    return call.wrong("unmount takes one mount point");
  }
  return unmountCommand(call.operands()[0], call.parsed.has("--force"), call.errors.stream());
}

// Pairs an id of the help table with the function that runs it. The functions share one signature,
// so a command is hooked up by one line in kRunners besides its help entry.
struct commandRunner {
  commandId id;
  int (*run)(const commandCall& call);
};

// The runner of every command in the help table, found by its entry's id.
constexpr std::array kRunners{
    commandRunner{commandId::list, runList},       commandRunner{commandId::extract, runExtract},
    commandRunner{commandId::diff, runDiff},       commandRunner{commandId::cat, runCat},
    commandRunner{commandId::test, runTest},       commandRunner{commandId::mount, runMount},
    commandRunner{commandId::unmount, runUnmount},
};

// Declared early because run, outside the unnamed namespace, calls it before its definition.
int runCommand(const std::vector<std::string>& args, const environment& env, std::ostream& out,
               errorOutput& errors);

// The end of every run: the results flushed and, on standard output, closed.
// A failure a command already reported keeps its status.
int endOutput(int status, std::ostream& out, errorOutput& errors) {
  out.flush();
  int error = out ? 0 : EIO;  // a stream that cannot tell why
  // A resultOutput can be closed and tells the error number; another buffer is just flushed and
  // judged by the state of the stream.
  if (auto* results = dynamic_cast<resultOutput*>(out.rdbuf())) {
    if (const int closing = results->close()) {
      error = closing;
    }
  }
  if (error == 0) {
    return status;
  }
  if (error == EPIPE) {
    // The reader has all it wanted (kivpak list | head): nothing to say.
    return status == kExitOk ? kExitReaderGone : status;
  }
  // A write error turns success into kExitFailed, while another status, such as kExitUsage, stays.
  errors.error(fill(msg::kWriteError, {std::strerror(error)}));
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace

resultOutput::resultOutput(std::function<int(std::span<const char>)> write,
                           std::function<int()> close)
    : write_(std::move(write)), close_(std::move(close)), buffer_(64 * 1024) {
  // The put area is the whole buffer, so drain runs when 64 KiB are full, on a flush and on close.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool resultOutput::drain() {
  // Taken before setp moves the put pointer back; the bytes stay in buffer_ until new ones are
  // put, so write_ can still read them.
  const std::span<const char> pending(pbase(), pptr());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_ != 0) {
    return false;  // after a failure nothing more goes out
  }
  if (pending.empty()) {
    return true;
  }
  // Marks that close_ is due, even if this write fails.
  written_ = true;
  error_ = write_(pending);
  return error_ == 0;
}

resultOutput::int_type resultOutput::overflow(int_type c) {
  // Reached when the buffer is full. Returning eof makes the stream bad, which endOutput sees;
  // otherwise the buffer is empty again and c becomes its first byte. An eof passed in as c asks
  // for a flush alone.
  if (!drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int resultOutput::sync() {
  return drain() ? 0 : -1;
}

int resultOutput::close() {
  drain();
  // close_ runs at most once, and not at all when no byte was handed to write_. The first error
  // wins: after a failed write, a second close returns that same error.
  if (written_ && !closed_) {
    closed_ = true;
    const int error = close_();
    if (error_ == 0) {
      error_ = error;
    }
  }
  return error_;
}

void reportError(std::ostream& err, const std::string& message) {
  err << "kivpak: " << text::visible(message) << '\n';
}

int run(const std::vector<std::string>& args, const environment& env, std::ostream& out,
        std::ostream& err) {
  // The platform's own help switch asks for help wherever "--help" would.
  std::vector<std::string> spelled = args;
  // Words after -- are operands, where the same text may be a name and must stay as it is.
  for (std::string& arg : spelled) {
    if (arg == "--") {
      break;
    }
    if (isHelpSwitch(arg)) {
      arg = "--help";
    }
  }
  errorOutput errors(err, env.showProgress);
  // Stays when an exception skips the assignment below.
  int status = kExitFailed;
  // The last net: memory or threads running out where no step caught it end
  // the command as any failure does, its temporary files removed on the way.
  try {
    status = runCommand(spelled, env, out, errors);
  } catch (const std::bad_alloc&) {
    errors.endProgress();
    // caughtError rethrows the exception in flight, so it must be called inside the handler; here
    // it gives the out-of-memory message.
    errors.error(caughtError().message());
  } catch (const std::system_error&) {
    errors.endProgress();
    errors.error(caughtError().message());
  }
  // After the handlers, so results produced before an exception still go out. errors.finish gets
  // the status endOutput settled on, which may differ from the command's.
  status = endOutput(status, out, errors);
  errors.finish(status);
  return status;
}

namespace {

int runCommand(const std::vector<std::string>& args, const environment& env, std::ostream& out,
               errorOutput& errors) {
  if (args.empty()) {
    return usageError(errors, "no command given", nullptr);
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    // Only the word help looks at what follows: help extract shows that command, while --help
    // extract shows the program's help.
    if (args.size() > 1 && name == "help") {
      if (const commandHelp* command = findCommand(args[1])) {
        writeCommandHelp(*command, out);
        return kExitOk;
      }
      return usageError(errors, "unknown command: " + args[1], nullptr);
    }
    writeProgramHelp(out);
    return kExitOk;
  }
  if (name == "--version" || name == "-V") {
    writeVersion(out);
    return kExitOk;
  }
  const commandHelp* command = findCommand(name);
  if (command == nullptr) {
    return usageError(errors, "unknown command: " + name, nullptr);
  }
  // The command's name is left out. parsed lives to the end of the function, as the runner reads
  // it by reference.
  const Result<arguments> parsed = parseArguments(std::span(args).subspan(1), *command);
  if (!parsed.ok()) {
    return usageError(errors, parsed.error().message(), command);
  }
  // Comes before the runner's own checks, so help can be asked for without the operands the
  // command needs.
  if (parsed.value().has("--help")) {
    writeCommandHelp(*command, out);
    return kExitOk;
  }
  // Chosen as soon as the options parsed, so that all that follows, the
  // command's own usage errors included, comes in the form asked for. (A
  // command line that does not parse is answered for people.)
  if (const auto given = parsed.value().options.find("--progress");
      given != parsed.value().options.end()) {
    const std::optional<progressMode> mode = progressModeNamed(given->second);
    if (!mode) {
      return usageError(errors, "--progress takes auto, json or none: " + given->second, command);
    }
    errors.choose(*mode);
  }
  const commandCall call{*command, parsed.value(), env, out, errors};
  for (const commandRunner& runner : kRunners) {
    if (runner.id == command->id) {
      return runner.run(call);
    }
  }
  // A help entry without a runner: as if the command did not exist.
  return usageError(errors, "unknown command: " + name, nullptr);
}

}  // namespace

}  // namespace kivpak::cli
