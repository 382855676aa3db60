#pragma once

#include "platform/dispatch/MainQueue.h"

#include <chrono>
#include <functional>

namespace tandrel {

// Drives the main queue by hand on virtual time, for tests. While one exists the calling thread
// is the main thread and MainQueue::now() is virtual: timers fire only when advance() reaches
// them, in deadline order, so a 14 s schedule is tested without sleeping.
// One at a time; the destructor drops whatever is still queued.
class ManualMainLoop {
public:
    ManualMainLoop();
    ~ManualMainLoop();
    ManualMainLoop(const ManualMainLoop&) = delete;
    ManualMainLoop& operator=(const ManualMainLoop&) = delete;

    DispatchTime now() const;
    // Runs every task that is due now, and those they post; returns how many ran.
    std::size_t runPending();
    // Moves virtual time forward by `duration`, stopping at each deadline on the way to run what
    // is due; returns how many tasks ran.
    std::size_t advance(std::chrono::nanoseconds duration);
    // Pumps tasks posted by other threads (virtual time stands still) until `done` is true or
    // the real-time limit passes; returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realTimeLimit = std::chrono::seconds(10));

private:
    MainQueue& queue_;
    DispatchTime virtualNow_;
};

} // namespace tandrel
