#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/TaskSchedule.h"

namespace tandrel {

// The main queue: strict FIFO for posted tasks, delayed tasks by deadline. Its work runs on the
// thread that drives it: the Qt event loop in the application (through setWaker and drain), the
// plain loop of run() in command-line modes, and a ManualMainLoop in tests.
class MainQueue final : public DispatchQueue {
public:
    static MainQueue& shared();

    void async(Task task) override;
    void asyncAt(DispatchTime deadline, Task task) override;
    DispatchTime now() const override;
    bool isCurrent() const override;
    const std::string& label() const override;

    // Makes the calling thread the main thread.
    void bindToCurrentThread();

    // Plain loop: runs the queue's work on the calling thread until stop() (any thread).
    void run();
    void stop();

    // Event-loop integration. The waker is called from any thread whenever work is added;
    // the driver then calls drain() on the main thread and arms a timer for nextDeadline().
    void setWaker(std::function<void()> waker);
    // Runs the tasks that are due now, including those they post; returns how many ran.
    std::size_t drain();
    std::optional<DispatchTime> nextDeadline() const;

    // Blocks the calling (main) thread until work is added or the real-time deadline passes.
    void waitForWork(std::chrono::steady_clock::time_point deadline);

private:
    friend class ManualMainLoop;
    MainQueue() = default;
    void setVirtualTime(std::optional<DispatchTime> time);
    void discardAll();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    detail::TaskSchedule schedule_;
    std::function<void()> waker_;
    std::optional<DispatchTime> virtualNow_;
    std::thread::id mainThread_; // none until a driver binds one
    bool stopRequested_ = false;
    std::uint64_t workAdded_ = 0;
};

inline MainQueue& mainQueue()
{
    return MainQueue::shared();
}

// A non-owning handle for what takes a queue by shared_ptr (timers); the main queue lives for
// the whole process.
inline std::shared_ptr<DispatchQueue> mainQueueHandle()
{
    return std::shared_ptr<DispatchQueue>(&mainQueue(), [](DispatchQueue*) {});
}

} // namespace tandrel
