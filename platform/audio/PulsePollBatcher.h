#pragma once

#include "platform/clock/MonotonicClock.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace tandrel {

// How the sound server's mainloop waits. A media player's sink hands a capture its audio in
// pieces every 5 to 30 ms, and on a virtual machine each wake-up costs more than the work it
// brings. While batching, a poll that follows one which found work first waits out the window
// on the wake-up descriptor alone, then takes everything that is ready: the polls after it do
// not wait while they find more (libpulse reads one message a poll), and the next window begins
// once the batch is read. The mainloop wakes about once per window, and the pieces wait in the
// server's shared memory or socket.
//
// The window never delays the mainloop's own timers (the poll's timeout ends it), and a write
// to the wake-up descriptor (another thread that has work for the mainloop) ends it at once.
//
// Threads: poll() on the mainloop thread only; setBatching() from any thread.
class PulsePollBatcher {
public:
    using Poll = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;
    using Now = std::function<MonotonicTime()>;

    // `wakeFD` is readable when another thread has work for the mainloop; poll() drains it
    // (an eventfd, or the read end of a pipe).
    PulsePollBatcher(std::chrono::milliseconds window, int wakeFD, Poll poll, Now now);

    void setBatching(bool batching) { batching_.store(batching); }
    bool isBatching() const { return batching_.load(); }

    // A poll(2) for pa_mainloop: the same arguments and result.
    int poll(pollfd* fds, nfds_t count, int timeoutMs);

private:
    void drainWake() const;

    const std::chrono::milliseconds window_;
    const int wakeFD_;
    const Poll poll_;
    const Now now_;
    std::atomic<bool> batching_ { false };
    MonotonicTime heldUntil_ {}; // mainloop thread
    bool draining_ = false; // mainloop thread: a batch is being read
};

} // namespace tandrel
