#include "console.h"

namespace kivpak::cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return {argv + 1, argv + argc};
}

void prepareConsole() {}

}  // namespace kivpak::cli
