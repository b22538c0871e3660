#pragma once
// The error a cancelled job ends with, wherever in the core it was noticed.

#include "archive/error.h"

namespace kivpak {

// The one error every cancelled extraction ends with, recognised by identity
// (Error::is), never by its text "Extraction was cancelled".
const Error& errCancelled();

}  // namespace kivpak
