/*
 * Steps the shared main queue through virtual time on the constructing thread. Construction
 * empties the queue, fixes its clock and binds the thread; destruction empties it again and
 * restores the real clock.
 */
#include "platform/dispatch/ManualMainLoop.h"

namespace tandrel {

ManualMainLoop::ManualMainLoop() : queue_(MainQueue::shared()), virtualNow_(DispatchClock::now())
{
    queue_.discardAll();
    queue_.setVirtualTime(virtualNow_);
    queue_.bindToCurrentThread();
}

ManualMainLoop::~ManualMainLoop()
{
    queue_.discardAll();
    queue_.setVirtualTime(std::nullopt);
}

DispatchTime ManualMainLoop::now() const
{
    return virtualNow_;
}

std::size_t ManualMainLoop::runPending()
{
    return queue_.drain();
}

std::size_t ManualMainLoop::advance(std::chrono::nanoseconds duration)
{
    const DispatchTime target = virtualNow_ + duration;
    std::size_t ran = queue_.drain();
    for (;;) {
        // With tasks due at 2 s and 5 s, advancing 3 s from 0 runs the first at 2 s and ends at 3
        // s with the second still waiting.
        auto next = queue_.nextDeadline();
        if (!next || *next > target)
            break;
        // A deadline already in the past must not turn virtual time back.
        if (*next > virtualNow_) {
            virtualNow_ = *next;
            queue_.setVirtualTime(virtualNow_);
        }
        ran += queue_.drain();
    }
    virtualNow_ = target;
    queue_.setVirtualTime(virtualNow_);
    return ran + queue_.drain();
}

bool ManualMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit)
{
    const auto limit = std::chrono::steady_clock::now() + realTimeLimit;
    for (;;) {
        queue_.drain();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        queue_.waitForWork(limit);
    }
}

} // namespace tandrel
