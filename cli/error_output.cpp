/*
 * Turns what a command reports into lines for a person or JSON objects, by the mode chosen.
 * Messages go out as they come, while figures are only collected until finish writes them in the
 * closing object. So the mode has to be chosen before the first report, and finish comes last,
 * after the errors and counts it sums up.
 */
#include "error_output.h"

#include <algorithm>
#include <array>

#include "archive/text.h"
#include "commands.h"

namespace kivpak::cli {
namespace {

// The exit statuses of a command that was asked to stop.
constexpr std::array kCancelStatuses{kExitHangUp, kExitCancelled, kExitTerminated};

}  // namespace

std::optional<progressMode> progressModeNamed(std::string_view word) {
  if (word == "auto") {
    return progressMode::automatic;
  }
  if (word == "json") {
    return progressMode::json;
  }
  if (word == "none") {
    return progressMode::none;
  }
  return std::nullopt;
}

errorOutput::errorOutput(std::ostream& err, bool terminal)
    : err_(err), terminal_(terminal), line_(err), objects_(err) {}

progressFunc errorOutput::progress(bool quiet) {
  if (quiet || mode_ == progressMode::none) {
    return {};
  }
  // The receiver holds this object's address, so the errorOutput has to outlive the job that calls
  // it.
  if (mode_ == progressMode::json) {
    return [this](extractProgress p) { objects_.write(p); };
  }
  if (!terminal_) {
    return {};
  }
  return [this](extractProgress p) { line_.draw(p); };
}

void errorOutput::endProgress() {
  line_.clear();
}

void errorOutput::error(const std::string& message) {
  // Remembered in both forms for finish; a warning leaves it alone.
  errorSeen_ = true;
  if (json()) {
    err_ << errorObject(text::visible(message)) << '\n' << std::flush;
  } else {
    reportError(err_, message);
  }
}

void errorOutput::warning(const std::string& message) {
  if (json()) {
    err_ << warningObject(text::visible(message)) << '\n' << std::flush;
  } else {
    reportError(err_, message);
  }
}

void errorOutput::plainLine(const std::string& line) {
  if (json()) {
    err_ << warningObject(line) << '\n' << std::flush;
  } else {
    err_ << line << '\n';
  }
}

void errorOutput::hint(const std::string& line) {
  if (!json()) {
    err_ << line << '\n';
  }
}

void errorOutput::count(std::string_view key, std::int64_t value) {
  counts_.push_back({key, value});
}

void errorOutput::finish(int status) {
  if (!json()) {
    return;
  }
  std::string_view result = "failed";
  // A finding_ of 0 means no such status was named. With finding_ 1, status 1 gives "ok" while no
  // error was seen, and "failed" after one.
  if (status == kExitOk || (finding_ != 0 && status == finding_ && !errorSeen_)) {
    result = "ok";
  } else if (std::find(kCancelStatuses.begin(), kCancelStatuses.end(), status) !=
             kCancelStatuses.end()) {
    result = "cancelled";
  }
  err_ << resultObject(result, status, counts_) << '\n' << std::flush;
}

}  // namespace kivpak::cli
