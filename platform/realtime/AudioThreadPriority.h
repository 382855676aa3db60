#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace tandrel {

// Raises the few threads that carry audio (the capture thread, the quantum clock's thread while
// it runs, a local output's writer) the way the sound server's own clients are raised, and no
// other: real-time round-robin from RealtimeKit, else from the kernel where this process may
// (root, or an rtprio limit), else a raised nice level (RealtimeKit's, or setpriority where the
// nice limit allows), else nothing. Every path sets SCHED_RESET_ON_FORK, so no child inherits
// it. A real-time thread runs under RLIMIT_RTTIME: a thread that spins past the soft limit gets
// SIGXCPU, whose handler moves it back to normal scheduling (the hard limit would kill the
// process); that is logged once per thread. The handler knows kMaxRaisedThreads threads at once:
// a thread raised beyond them, which it could not move back, gets no real time (its line says
// so, as an error). One log line says what each thread got.
//
// Threads: raise() from any thread; the work is done on a system-bus thread of its own, and
// `done` is called there.
class AudioThreadPriority {
public:
    enum class Outcome { realtime, highPriority, none };
    using Done = std::function<void(Outcome)>;

    static AudioThreadPriority& shared();

    // `role` names the thread in the log line ("capture"). Pair it with release() when the
    // thread ends.
    void raise(pid_t tid, std::string role, Done done = nullptr);
    // raise() for the calling thread, released when it ends.
    void raiseCurrentThread(std::string role, Done done = nullptr);
    // The thread ends: the SIGXCPU handler forgets it (its id may be given to another thread),
    // and a raise() of it still under way gives it nothing.
    void release(pid_t tid);
    // The calling thread's id.
    static pid_t currentThread();

    // The real-time priority asked for (the daemon's maximum when lower).
    static constexpr int kPriority = 5;
    // RLIMIT_RTTIME when no daemon says otherwise: the kernel kills at the hard limit, SIGXCPU comes
    // at half of it (room for a signal that a sanitizer delivers late).
    static constexpr long kRTTimeHardUSec = 400'000;
    // The raised threads that the SIGXCPU handler can move back at once.
    static constexpr std::size_t kMaxRaisedThreads = 16;

    struct State;

private:
    AudioThreadPriority();
    std::shared_ptr<State> state_;
};

} // namespace tandrel
