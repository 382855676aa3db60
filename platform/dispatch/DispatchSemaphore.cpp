#include "platform/dispatch/DispatchSemaphore.h"

namespace tandrel {

void DispatchSemaphore::signal()
{
    // Notify under the lock: a waiter may destroy the semaphore as soon as it sees the count.
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_one();
}

void DispatchSemaphore::wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ > 0; });
    --count_;
}

bool DispatchSemaphore::waitFor(std::chrono::nanoseconds timeout)
{
    return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool DispatchSemaphore::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

} // namespace tandrel
