/*
 * Starts threads and turns exceptions into Error values, so that running out of threads or memory
 * reaches the caller as an ordinary failure. Two atomic countdowns can force such failures:
 * tryStartThread counts its starts itself, while allocationPoint has to be called where an
 * allocation is to count.
 */
#include "archive/threads.h"

#include <atomic>
#include <new>
#include <system_error>

#include "archive/messages.h"

namespace kivpak {
namespace {

// Counts down to the failing event; 0 is off.
std::atomic<unsigned> threadStartsLeft{0};
std::atomic<unsigned> allocationsLeft{0};

// True when this event is the k-th armed or later: the count stops at 1.
bool due(std::atomic<unsigned>& left, bool sticky) {
  unsigned now = left.load();
  while (now != 0) {
    // Armed with 3, two events pass (3 to 2 to 1) and the third is due; a sticky count then stays
    // at 1, the other kind drops to 0 and is off.
    const unsigned next = now == 1 ? (sticky ? 1 : 0) : now - 1;
    if (left.compare_exchange_weak(now, next)) {
      return now == 1;
    }
  }
  return false;
}

}  // namespace

Result<std::thread> tryStartThread(std::function<void()> fn) {
  try {
    if (due(threadStartsLeft, true)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return fail(msg::kCannotStartThread, {e.code().message()});
  } catch (...) {
    return caughtError();
  }
}

Error caughtError() {
  try {
    // Needs an exception being handled, since a bare throw with none ends the program.
    throw;
  } catch (const std::bad_alloc&) {
    return fail(msg::kOutOfMemory);
  } catch (const std::system_error& e) {
    return fail(msg::kUnexpectedFailure, {e.code().message()});
  } catch (const std::exception& e) {
    return fail(msg::kUnexpectedFailure, {e.what()});
  } catch (...) {
    return fail(msg::kUnexpectedFailure, {"unknown exception"});
  }
}

namespace faults {

void failThreadStartsFrom(unsigned k) {
  threadStartsLeft.store(k);
}

void failAllocationAt(unsigned k) {
  allocationsLeft.store(k);
}

void allocationPoint() {
  if (due(allocationsLeft, false)) {
    throw std::bad_alloc();
  }
}

}  // namespace faults
}  // namespace kivpak
