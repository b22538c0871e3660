/*
 * Keeps the single function table, built on the first call.
 */
#include "windows_functions.h"

namespace kivpak::ui {

windowsFunctions& windows() {
  static windowsFunctions functions;
  return functions;
}

}  // namespace kivpak::ui
