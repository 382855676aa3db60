#pragma once

// Included by exactly one source file of each popover test program run under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the raster engine's painting thread pool looks racy from
// outside. Races in our code (the engine's threads) are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core*\n"
           "race:libQt6Gui*\n";
}
#endif
