#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel {

// Tracks a set of tasks: wait for all of them, or be told on a queue when all are done.
// The group, and the queues given to notify(), must outlive the tasks they track.
// Any thread. Notifications registered while the group is empty run at once (on their queue).
class DispatchGroup {
public:
    DispatchGroup() = default;
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    void leave();
    // Submits the task to the queue inside the group.
    void async(DispatchQueue& queue, Task task);

    void wait();
    // False when the time-out passed with tasks still in the group.
    bool waitFor(std::chrono::nanoseconds timeout);
    void notify(DispatchQueue& queue, Task task);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long pending_ = 0;
    std::vector<std::pair<DispatchQueue*, Task>> notifications_;
};

} // namespace tandrel
