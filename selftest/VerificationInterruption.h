#pragma once

#include <string>

namespace tandrel {

// Thrown out of the verification run's next wait once SIGTERM or SIGINT has arrived: the run
// unwinds like any early family exit, so that every scope-exit action (settings put back,
// capture and streams stopped, receivers stopped, the tone child ended, the audio layer and its
// private sink released) runs before the process ends with the failure status.
struct VerificationInterrupted {
    int signalNumber = 0;
    std::string signalName() const;
};

// The run's interruption request. Main thread only (the signals' reader posts it to the main
// queue, which the run's waits pump).
class VerificationInterruption {
public:
    static void request(int signalNumber);
    // Throws VerificationInterrupted once after a request; never while an exception unwinds (a
    // scope-exit action that waits goes on waiting), and not again after that.
    static void throwIfRequested();
    // Forgets a request (a new run in the same process, as in tests).
    static void reset();
};

} // namespace tandrel
