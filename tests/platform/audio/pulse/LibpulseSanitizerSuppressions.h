#pragma once

// Included by exactly one source file of each program that uses libpulse under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#include <pulse/mainloop.h>
#include <sanitizer/common_interface_defs.h>

// libpulse is not built with ThreadSanitizer: its own threads and locks (pa_mutex, the mainloop,
// the shared-memory channels) look racy from outside. Races in our code are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulse*\n"
           "race:libpulsecommon*\n";
}

// A race that a suppression matches is symbolized first, and the first symbolization reads the
// program's debug information: 190 ms of CPU time, which fell on the capture thread at real-time
// priority (past its soft RLIMIT_RTTIME). Done here, on the main thread before any test.
namespace tandrel::detail {
[[maybe_unused]] __attribute__((constructor)) inline void readSymbolsBeforeTheAudioThreads()
{
    char name[256];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&readSymbolsBeforeTheAudioThreads), "%f", name, sizeof name);
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&pa_mainloop_new), "%f", name, sizeof name);
}
} // namespace tandrel::detail
#endif
