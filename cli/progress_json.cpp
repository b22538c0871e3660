/*
 * Formats progress, messages and results as JSON objects for a program that follows the command.
 * The free functions only build strings and add no newline; progressJson::write ends each object's
 * line itself, after feeding the report to the rate estimate and dropping those that come too
 * soon.
 */
#include "progress_json.h"

#include "json_string.h"

namespace kivpak::cli {
namespace {

// A reader that redraws on every object needs no more than this.
constexpr std::int64_t kLeastSpacing = 1'000'000'000 / 4;

std::string numberOrNull(const std::optional<std::int64_t>& n) {
  return n ? std::to_string(*n) : "null";
}

std::string messageObject(std::string_view key, std::string_view text) {
  return "{" + jsonString(key) + ":" + jsonString(text) + "}";
}

}  // namespace

std::string progressObject(const extractProgress& p, const rateNumbers& rate) {
  return R"({"done":)" + std::to_string(p.done) + R"(,"total":)" + std::to_string(p.total) +
         R"(,"bytes":)" + std::to_string(p.processedBytes) + R"(,"totalBytes":)" +
         std::to_string(p.totalBytes) + R"(,"rate":)" + numberOrNull(rate.bytesPerSecond) +
         R"(,"secondsLeft":)" + numberOrNull(rate.secondsLeft) + R"(,"current":)" +
         jsonString(p.ready ? "" : p.current) + "}";
}

std::string warningObject(std::string_view text) {
  return messageObject("warning", text);
}

std::string errorObject(std::string_view text) {
  return messageObject("error", text);
}

std::string resultObject(std::string_view result, int status, std::span<const resultCount> counts) {
  // Left open for the counts, so each brings its own comma: key "files" with value 3 adds
  // ,"files":3.
  std::string object =
      R"({"result":)" + jsonString(result) + R"(,"exit":)" + std::to_string(status);
  for (const resultCount& c : counts) {
    object += "," + jsonString(c.key) + ":" + std::to_string(c.value);
  }
  return object + "}";
}

progressJson::progressJson(std::ostream& out, monotonicClock clock)
    : out_(out), clock_(std::move(clock)) {}

void progressJson::write(const extractProgress& p) {
  const std::int64_t now = clock_();
  rate_.add(now, p.processedBytes, p.totalBytes);
  // Measured from the last object written, not the last report: of reports at 0, 100, 200 and 300
  // ms, the first and the last are written.
  if (written_ && now - lastWritten_ < kLeastSpacing) {
    return;
  }
  written_ = true;
  lastWritten_ = now;
  out_ << progressObject(p, rate_.numbers()) << '\n' << std::flush;
}

}  // namespace kivpak::cli
