#pragma once

// Included by exactly one source file of each program that uses libpulse under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
// libpulse is not built with ThreadSanitizer: its own threads and locks (pa_mutex, the mainloop,
// the shared-memory channels) look racy from outside. Races in our code are still reported.
//
// called_from_lib: the memory that libpulse copies and frees through the sanitizer's interceptors
// (memcpy, free) is not checked. Its lock-free pools hand a packet's block from the mainloop
// thread to the capture thread with no synchronization the sanitizer sees, and each such
// "race" was symbolized before a race: line below could match it: up to 230 ms of CPU time
// reading debug information, on the capture thread at real-time priority, past its soft
// RLIMIT_RTTIME. A race of our code with libpulse's own accesses is lost by this, as it was by
// the race: lines; the locks libpulse takes still synchronize.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon-\n"
           "race:libpulse*\n"
           "race:libpulsecommon*\n";
}
#endif
