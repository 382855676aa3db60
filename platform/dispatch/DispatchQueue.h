#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tandrel {

using Task = std::function<void()>;
// Queues schedule on the monotonic clock; the main queue under a ManualMainLoop uses virtual
// time of the same type, so code that asks the queue for now() works unchanged in tests.
using DispatchClock = std::chrono::steady_clock;
using DispatchTime = DispatchClock::time_point;

// Where work runs: a serial queue, a concurrent queue or the main queue.
// Any thread may submit; tasks submitted from one thread start in submission order on a serial
// queue. Delayed tasks with equal deadlines run in submission order.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;

    virtual void async(Task task) = 0;
    virtual void asyncAt(DispatchTime deadline, Task task) = 0;
    void asyncAfter(std::chrono::nanoseconds delay, Task task) { asyncAt(now() + delay, std::move(task)); }

    // A delayed task that its poster may move later (moveDelayed), named by the poster's object
    // and a number of its own. Moving spares the queue's thread a wake-up for a task that would
    // only find it has nothing to do yet; a queue that cannot move tasks posts it as asyncAt does.
    struct DelayedTaskKey {
        const void* owner = nullptr;
        std::uint64_t tag = 0;
        bool operator==(const DelayedTaskKey&) const = default;
    };
    virtual void asyncAtKeyed(DispatchTime deadline, Task task, DelayedTaskKey) { asyncAt(deadline, std::move(task)); }
    // Moves the waiting task posted with `key` to `deadline`. False when no such task waits (it
    // has run or fallen due) or the queue cannot move tasks: then nothing changed.
    virtual bool moveDelayed(DelayedTaskKey, DispatchTime) { return false; }

    // Runs the task on the queue and waits for it; runs it inline when already on the queue.
    void sync(const Task& task);

    // The clock this queue's deadlines are measured on.
    virtual DispatchTime now() const { return DispatchClock::now(); }
    // True when the calling thread is running this queue's work.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;
};

} // namespace tandrel
