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
    std::vector<std::pair<DispatchQueue*, Task>> ready;
    {
        std::lock_guard lock(mutex_);
        assert(pending_ > 0 && "leave() without enter()");
        if (pending_ == 0)
            return;
        if (--pending_ == 0)
            ready.swap(notifications_);
    }
    cv_.notify_all();
    for (auto& [queue, task] : ready)
        queue->async(std::move(task));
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
