#pragma once
// What the command line needs from the platform, one file per platform.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivpak::cli {

// The program's arguments as UTF-8, without the program name. On Windows they
// come from the wide command line, so any file name survives.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes standard output and error take UTF-8 text. On POSIX systems SIGPIPE
// is ignored: a reader that went away shows as EPIPE from a write, so the
// program ends quietly when it chooses, and an extraction whose progress went
// to a closed pipe still removes its temporary file.
void prepareConsole();

// On Linux, bounds the allocator's arenas at one for each processor (no
// more threads allocate at once), sixteen at most: glibc gives each thread
// that allocates one of its own, up to eight for each processor, and each
// reserves 64 MiB of address space, so that many jobs ran out of memory
// under an address-space limit (ulimit -v) far above what they use.
void prepareMemory();

// Writes all of data to standard output, past the C library's buffer.
// Returns 0, or the errno value of the failure (EPIPE: the reader went away).
int writeStandardOutput(std::span<const char> data);

// Closes standard output. Returns 0, or the errno value of the failure.
int closeStandardOutput();

// Whether arg is the platform's own way of asking for help ("/?" on
// Windows), which the command line takes as "--help".
bool isHelpSwitch(std::string_view arg);

// Makes standard output pass bytes as they are: no line-end translation.
void useBinaryOutput();

// True when standard error is a terminal that a person watches.
bool errorIsTerminal();

// The width in columns of standard error's terminal as it is now (the
// console's buffer width on Windows); 0 when it cannot tell.
std::size_t errorColumns();

// Calls onInterrupt once, from a thread of its own, with the exit status that
// tells why, when the program is asked to stop: Ctrl-C (130), SIGTERM (143),
// SIGHUP (129); on Windows Ctrl-C or Ctrl-Break (130) and the console window
// closing (129). A second request ends the program at once with the first
// one's status, after removing the temporary file being written. Call before
// starting other threads.
void watchInterrupts(std::function<void(int status)> onInterrupt);

}  // namespace kivpak::cli
