/*
 * Windows entry point; hands over to runApplication and returns its result.
 */
#include <windows.h>

#include "window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return kivpak::ui::runApplication();
}
