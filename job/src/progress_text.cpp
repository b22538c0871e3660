/*
 * Makes the texts that show progress: a detail line filled from a report's counts, and a member
 * name shortened from the front so that its end stays readable.
 */
#include "job/progress_text.h"

#include "archive/error.h"
#include "archive/selection.h"
#include "archive/text.h"
#include "job/format_bytes.h"
#include "job/messages.h"

namespace kivpak {

std::string detailLine(const extractProgress& p) {
  return detailLine(p, msg::kDetailLine);
}

std::string detailLine(const extractProgress& p, std::string_view format) {
  return fill(format,
              {std::to_string(p.done), std::to_string(p.total), formatBytes(p.processedBytes),
               formatBytes(p.totalBytes), std::to_string(p.percent)});
}

std::string shownName(std::string_view name, std::size_t limit) {
  const std::string shown = shownPath(text::validUtf8(name));
  // A limit below 2 switches shortening off, which also keeps the unsigned limit - 2 from wrapping
  // round.
  if (limit < 2 || text::codePoints(shown) <= limit) {
    return shown;
  }
  return "\u2026" + std::string(text::lastCodePoints(shown, limit - 2));
}

}  // namespace kivpak
