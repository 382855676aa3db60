#pragma once

#include "tests/support/x11/XvfbServer.h"

#include <string>

namespace tandrel::testing {

// Set by main() before the tests run.
extern std::string desktopDisplay;    // ":N" of the private Xvfb server
extern std::string desktopSkipReason; // why there is none

} // namespace tandrel::testing
