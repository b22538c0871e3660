#include "progress_line.h"

#include <algorithm>
#include <array>
#include <vector>

#include "archive/text.h"
#include "console.h"
#include "job/progress_text.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

constexpr std::int64_t kBarWidth = 24;
constexpr std::size_t kNameLimit = 40;
// A name cut shorter than this says too little to be worth its place.
constexpr std::size_t kNameLeast = 12;
// Where the terminal cannot tell its width.
constexpr std::size_t kDefaultColumns = 80;

std::string bar(const extractProgress& p) {
  const std::int64_t filled = std::clamp<std::int64_t>(p.percent, 0, 100) * kBarWidth / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]";
}

}  // namespace

std::string progressText(const extractProgress& p, std::size_t room, const rateFigures& figures) {
  const std::string counts = detailLine(p, msg::kProgressCounts);
  const std::string withBar = bar(p) + "  " + counts;
  // The line with the rate and the time left, then without the rate, then
  // without either: they are the first to go for room.
  std::vector<std::string> heads;
  if (!figures.rate.empty()) {
    heads.push_back(fill(msg::kProgressMore, {withBar, figures.rate}));
    if (!figures.left.empty()) {
      heads.back() = fill(msg::kProgressMore, {heads.back(), figures.left});
    }
  }
  if (!figures.left.empty()) {
    heads.push_back(fill(msg::kProgressMore, {withBar, figures.left}));
  }
  heads.push_back(withBar);
  for (const std::string& head : heads) {
    const std::size_t used = text::codePoints(head);
    if (p.current.empty()) {
      if (used <= room) {
        return head;
      }
      continue;
    }
    if (used + 2 + kNameLeast > room) {
      continue;
    }
    const std::size_t limit = std::min(kNameLimit, room - used - 2);
    // shownName keeps the name's end and one character for the ellipsis;
    // escapes may make it longer, so the whole is measured again.
    for (std::size_t cut = limit; cut >= kNameLeast; --cut) {
      std::string line = head + "  " + text::visible(shownName(p.current, cut));
      if (text::codePoints(line) <= room) {
        return line;
      }
    }
  }
  const std::string compact =
      fill(msg::kProgressCompact,
           {std::to_string(p.done), std::to_string(p.total), std::to_string(p.percent)});
  for (const std::string& line : std::array{withBar, counts, compact}) {
    if (text::codePoints(line) <= room) {
      return line;
    }
  }
  return compact.substr(0, room);  // digits and ASCII only
}

progressLine::progressLine(std::ostream& out, std::function<std::size_t()> columns,
                           monotonicClock clock)
    : out_(out), columns_(std::move(columns)), clock_(std::move(clock)) {}

progressLine::progressLine(std::ostream& out) : progressLine(out, errorColumns) {}

std::size_t progressLine::room() const {
  const std::size_t columns = columns_ ? columns_() : 0;
  // The last column stays free: writing there makes some terminals wrap.
  return (columns == 0 ? kDefaultColumns : columns) - 1;
}

void progressLine::draw(const extractProgress& p) {
  rate_.add(clock_(), p.processedBytes, p.totalBytes);
  const std::size_t room = this->room();
  const std::string line = progressText(p, room, rate_.figures());
  const std::size_t width = text::codePoints(line);
  // Spaces cover what is left of a longer earlier line.
  const std::size_t cover = std::min(width_, room);
  out_ << '\r' << line << std::string(cover > width ? cover - width : 0, ' ') << std::flush;
  width_ = width;
}

void progressLine::clear() {
  if (width_ > 0) {
    out_ << '\r' << std::string(std::min(width_, room()), ' ') << '\r' << std::flush;
    width_ = 0;
  }
}

}  // namespace kivpak::cli
