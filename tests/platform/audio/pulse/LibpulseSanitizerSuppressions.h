#pragma once

// Included by exactly one source file of each program that uses libpulse under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
// libpulse is not built with ThreadSanitizer: its own threads and locks (pa_mutex, the mainloop,
// the shared-memory channels) look racy from outside. Races in our code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulse*\n"
           "race:libpulsecommon*\n";
}
#endif
