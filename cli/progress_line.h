#pragma once
// The live progress line of "kivpak extract" on a terminal: a bar, the
// figures of the window's detail line and the current member, redrawn in
// place on every report.

#include <cstddef>
#include <ostream>

#include "archive/progress.h"

namespace kivpak::cli {

class progressLine {
 public:
  explicit progressLine(std::ostream& out) : out_(out) {}
  void draw(const extractProgress& progress);
  // Clears the line so that what follows starts on a clean one.
  void clear();

 private:
  std::ostream& out_;
  std::size_t width_ = 0;  // characters on the line now
};

}  // namespace kivpak::cli
