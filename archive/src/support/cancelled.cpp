/*
 * Hands out one shared cancellation error, built on the first call.
 */
#include "archive/cancelled.h"

#include <string>

#include "archive/messages.h"

namespace kivpak {

const Error& errCancelled() {
  static const Error cancelled = Error::make(std::string(msg::kCancelled));
  return cancelled;
}

}  // namespace kivpak
