#include <iostream>
#include <stop_token>

#include "commands.h"
#include "console.h"

int main(int argc, char** argv) {
  kivpak::cli::prepareConsole();
  std::stop_source cancel;
  kivpak::cli::watchInterrupts([&cancel] { cancel.request_stop(); });
  const kivpak::cli::environment env{cancel.get_token(), kivpak::cli::errorIsTerminal()};
  const int status =
      kivpak::cli::run(kivpak::cli::utf8Arguments(argc, argv), env, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
