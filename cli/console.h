#pragma once
// What the command line needs from the platform, one file per platform.

#include <functional>
#include <string>
#include <vector>

namespace kivpak::cli {

// The program's arguments as UTF-8, without the program name. On Windows they
// come from the wide command line, so any file name survives.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes standard output and error take UTF-8 text.
void prepareConsole();

// True when standard error is a terminal that a person watches.
bool errorIsTerminal();

// Calls onInterrupt once, from a thread of its own, when the user presses
// Ctrl-C (or the program is asked to stop); a second press ends the program
// at once with status 130. Call before starting other threads.
void watchInterrupts(std::function<void()> onInterrupt);

}  // namespace kivpak::cli
