#include "progress_line.h"

#include <algorithm>
#include <vector>

#include "archive/text.h"
#include "console.h"
#include "job/format_bytes.h"
#include "job/progress_text.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

constexpr std::size_t kBarWidth = 24;
// A bar narrower than this says too little to be worth its place.
constexpr std::size_t kBarLeast = 8;
constexpr std::size_t kNameLimit = 40;
// A name cut shorter than this says too little to be worth its place.
constexpr std::size_t kNameLeast = 12;
// Where the terminal cannot tell its width.
constexpr std::size_t kDefaultColumns = 80;

std::string bar(const extractProgress& p, std::size_t width) {
  const auto filled =
      static_cast<std::size_t>(std::clamp<std::int64_t>(p.percent, 0, 100)) * width / 100;
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

std::string percentOf(const extractProgress& p) {
  return fill(msg::kProgressPercent, {std::to_string(p.percent)});
}

// What a line holds besides the percentage and the time left, which stay
// whatever the room.
struct layout {
  std::size_t bar;  // its width inside the brackets; 0: none
  bool files;
  bool bytes;
  bool rate;
};

// The layouts from the fullest, in the order a narrowing terminal takes
// them: the bar shrinks, then goes; then the file counts, the byte counts
// and the rate go in turn. (The name goes before all of them.)
std::vector<layout> layouts() {
  std::vector<layout> all;
  for (std::size_t width = kBarWidth; width >= kBarLeast; --width) {
    all.push_back({width, true, true, true});
  }
  all.push_back({0, true, true, true});
  all.push_back({0, false, true, true});
  all.push_back({0, false, false, true});
  all.push_back({0, false, false, false});
  return all;
}

std::string compose(const extractProgress& p, const rateFigures& figures, const layout& l) {
  std::vector<std::string> fields;
  if (l.files) {
    fields.push_back(fill(msg::kProgressFiles, {std::to_string(p.done), std::to_string(p.total)}));
  }
  if (l.bytes) {
    fields.push_back(
        fill(msg::kProgressBytes, {formatBytes(p.processedBytes), formatBytes(p.totalBytes)}));
  }
  fields.push_back(percentOf(p));
  if (l.rate && !figures.rate.empty()) {
    fields.push_back(figures.rate);
  }
  if (!figures.left.empty()) {
    fields.push_back(figures.left);
  }
  std::string line = l.bar > 0 ? bar(p, l.bar) + std::string(msg::kProgressGap) : "";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += (i == 0 ? "" : std::string(msg::kProgressBetween)) + fields[i];
  }
  return line;
}

}  // namespace

std::string progressText(const extractProgress& p, std::size_t room, const rateFigures& figures) {
  for (const layout& l : layouts()) {
    const std::string head = compose(p, figures, l);
    const std::size_t used = text::codePoints(head);
    if (used > room) {
      continue;
    }
    if (!p.current.empty() && used + msg::kProgressGap.size() + kNameLeast <= room) {
      // shownName keeps the name's end and one character for the ellipsis;
      // escapes may make it longer, so the whole is measured again.
      const std::size_t limit = std::min(kNameLimit, room - used - msg::kProgressGap.size());
      for (std::size_t cut = limit; cut >= kNameLeast; --cut) {
        std::string line =
            head + std::string(msg::kProgressGap) + text::visible(shownName(p.current, cut));
        if (text::codePoints(line) <= room) {
          return line;
        }
      }
    }
    return head;
  }
  return percentOf(p).substr(0, room);  // digits and ASCII only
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
  const std::int64_t now = clock_();
  rate_.add(now, p.processedBytes, p.totalBytes);
  // A job of small files reports every member placed, far more often than
  // anyone reads; the last report is always drawn.
  if (drawn_ && now - lastDrawn_ < kLeastRedrawSpacing && p.done < p.total) {
    return;
  }
  drawn_ = true;
  lastDrawn_ = now;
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
