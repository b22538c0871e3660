#pragma once
// Starting threads, and turning what a thread throws into an Error. A shared
// host with a process or memory limit refuses threads as a matter of course:
// callers go on with the threads they got, and nothing escapes a thread's
// function, which would end the whole program.

#include <functional>
#include <thread>

#include "archive/error.h"

namespace kivpak {

// Starts a thread running fn. Fails when the system gives none (a thread or
// memory limit), saying why; never throws. Any thread.
Result<std::thread> tryStartThread(std::function<void()> fn);

// The error for the exception being handled: call only inside a catch block.
// Running out of memory and a refused thread have messages of their own;
// anything else shows its what().
Error caughtError();

// Test seams, process-wide; 0 turns each off.
namespace faults {
// Thread start number k from now on (1: the next) and every later one fail,
// as under a process limit.
void failThreadStartsFrom(unsigned k);
// The k-th allocation point from now on (1: the next) throws std::bad_alloc.
void failAllocationAt(unsigned k);
// An allocation point: throws std::bad_alloc when the seam says so.
void allocationPoint();
}  // namespace faults

}  // namespace kivpak
