#pragma once
// What the command line needs from the platform, one file per platform.

#include <string>
#include <vector>

namespace kivpak::cli {

// The program's arguments as UTF-8, without the program name. On Windows they
// come from the wide command line, so any file name survives.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes standard output and error take UTF-8 text.
void prepareConsole();

}  // namespace kivpak::cli
