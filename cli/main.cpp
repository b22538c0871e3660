#include <iostream>

#include "commands.h"
#include "console.h"

int main(int argc, char** argv) {
  kivpak::cli::prepareConsole();
  const int status = kivpak::cli::run(kivpak::cli::utf8Arguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return status;
}
