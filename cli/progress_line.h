#pragma once
// The live progress line of "kivpak extract" on a terminal: a bar, the
// figures of the window's detail line, the rate and the time left, and the
// current member, redrawn in place at most ten times a second, always short
// of the terminal's last column so that it never wraps onto a second line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "archive/progress.h"
#include "rate_estimate.h"

namespace kivpak::cli {

class progressLine {
 public:
  // columns gives the terminal's width, asked before every drawing, so that
  // a resized window is followed; 0 when it cannot tell. clock times the
  // reports for the rate.
  explicit progressLine(std::ostream& out, std::function<std::size_t()> columns,
                        monotonicClock clock = steadyNanoseconds);
  explicit progressLine(std::ostream& out);  // the width of standard error's terminal
  static constexpr std::int64_t kLeastRedrawSpacing = 100'000'000;  // ns

  // Draws the report, unless the line was drawn less than
  // kLeastRedrawSpacing ago and this is not the last report (all done).
  void draw(const extractProgress& progress);
  // Clears the line so that what follows starts on a clean one.
  void clear();

 private:
  std::size_t room() const;

  std::ostream& out_;
  std::function<std::size_t()> columns_;
  monotonicClock clock_;
  rateEstimate rate_;
  std::size_t width_ = 0;  // characters on the line now
  bool drawn_ = false;
  std::int64_t lastDrawn_ = 0;
};

// The line for a report in room characters at most. The percentage and the
// time left stay longest; before them go, in this order, the name (first cut
// shorter), the bar (first narrowed), the file counts, the byte counts and
// the rate.
std::string progressText(const extractProgress& progress, std::size_t room,
                         const rateFigures& figures = {});

}  // namespace kivpak::cli
