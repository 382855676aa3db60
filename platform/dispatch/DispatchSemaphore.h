#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tandrel {

// Counting semaphore with time-outs. Any thread.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long initial = 0) : count_(initial) {}
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal();
    void wait();
    // False when the time-out passed without a signal.
    bool waitFor(std::chrono::nanoseconds timeout);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_;
};

} // namespace tandrel
