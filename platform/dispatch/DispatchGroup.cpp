#include "platform/dispatch/DispatchGroup.h"

#include <cassert>

namespace tandrel {

void DispatchGroup::enter()
{
    std::lock_guard lock(mutex_);
    ++pending_;
}

void DispatchGroup::leave()
{
    // Everything under the lock: a waiter may destroy the group (or the notified queue) as soon
    // as it sees zero, and the notifications must be queued by then.
    std::lock_guard lock(mutex_);
    assert(pending_ > 0 && "leave() without enter()");
    if (pending_ == 0)
        return;
    if (--pending_ > 0)
        return;
    for (auto& [queue, task] : notifications_)
        queue->async(std::move(task));
    notifications_.clear();
    cv_.notify_all();
}

void DispatchGroup::async(DispatchQueue& queue, Task task)
{
    enter();
    queue.async([this, task = std::move(task)] {
        task();
        leave();
    });
}

void DispatchGroup::wait()
{
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_ == 0; });
}

bool DispatchGroup::waitFor(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pending_ == 0; });
}

void DispatchGroup::notify(DispatchQueue& queue, Task task)
{
    {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) {
            notifications_.emplace_back(&queue, std::move(task));
            return;
        }
    }
    queue.async(std::move(task));
}

} // namespace tandrel
