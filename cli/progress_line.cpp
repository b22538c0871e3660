#include "progress_line.h"

#include <string>

#include "archive/text.h"
#include "job/progress_text.h"
#include "messages.h"

namespace kivpak::cli {
namespace {

constexpr std::int64_t kBarWidth = 24;
constexpr std::size_t kNameLimit = 40;

}  // namespace

void progressLine::draw(const extractProgress& p) {
  const std::int64_t filled = std::clamp<std::int64_t>(p.percent, 0, 100) * kBarWidth / 100;
  std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "]  " +
                     detailLine(p, msg::kProgressCounts);
  if (!p.current.empty()) {
    line += "  " + text::visible(shownName(p.current, kNameLimit));
  }
  const std::size_t width = text::codePoints(line);
  // Spaces cover what is left of a longer earlier line.
  out_ << '\r' << line << std::string(width_ > width ? width_ - width : 0, ' ') << std::flush;
  width_ = width;
}

void progressLine::clear() {
  if (width_ > 0) {
    out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
  }
}

}  // namespace kivpak::cli
