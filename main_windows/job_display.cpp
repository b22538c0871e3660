// The extraction job in the window. Until extraction jobs run in the window,
// these do nothing.

#include "window.h"

namespace kivpak::ui {

void beginExtract() {}
void onProgress() {}
void onFinished() {}
void openFolder() {}

}  // namespace kivpak::ui
