/*
 * Keeps one process-wide task schedule that any thread may post to and that one driving thread
 * empties. Posting stores the task under the mutex, then signals both the condition variable, for
 * a thread blocked in waitForWork(), and the waker, for an outside event loop. drain() promotes
 * delayed tasks that are due and runs what is ready. While a virtual time is set, it stands in for
 * the clock.
 */
#include "platform/dispatch/MainQueue.h"

namespace tandrel {

MainQueue& MainQueue::shared()
{
    // Leaked on purpose: worker threads may post while static destructors run.
    static auto* queue = new MainQueue();
    return *queue;
}

void MainQueue::async(Task task)
{
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        schedule_.push(std::move(task));
        ++workAdded_;
        // Copied under the lock but called after it, so a waker that calls back into the queue
        // does not deadlock on mutex_.
        waker = waker_;
    }
    cv_.notify_all();
    if (waker)
        waker();
}

void MainQueue::asyncAt(DispatchTime deadline, Task task)
{
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        schedule_.pushAt(deadline, std::move(task));
        ++workAdded_;
        waker = waker_;
    }
    cv_.notify_all();
    if (waker)
        waker();
}

DispatchTime MainQueue::now() const
{
    std::lock_guard lock(mutex_);
    return virtualNow_.value_or(DispatchClock::now());
}

bool MainQueue::isCurrent() const
{
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

const std::string& MainQueue::label() const
{
    static const std::string label = "com.apple.main-thread";
    return label;
}

void MainQueue::bindToCurrentThread()
{
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

std::size_t MainQueue::drain()
{
    std::size_t ran = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        schedule_.promoteDue(virtualNow_.value_or(DispatchClock::now()));
        auto task = schedule_.popReady();
        if (!task)
            return ran;
        // Tasks run unlocked so that they can post here; the next turn picks up what they posted,
        // so a task that keeps reposting itself keeps drain() from returning.
        lock.unlock();
        (*task)();
        task.reset();
        ++ran;
        lock.lock();
    }
}

std::optional<DispatchTime> MainQueue::nextDeadline() const
{
    std::lock_guard lock(mutex_);
    // Ready work counts as due now, ahead of any delayed deadline.
    if (schedule_.hasReady())
        return virtualNow_.value_or(DispatchClock::now());
    return schedule_.nextDeadline();
}

void MainQueue::waitForWork(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    auto seen = workAdded_;
    auto until = deadline;
    // In real time a delayed task wakes the loop at its deadline; in virtual time only posts do.
    if (!virtualNow_) {
        if (auto next = schedule_.nextDeadline(); next && *next < until)
            until = *next;
    }
    // A task pushed between drain() and this lock is already counted in seen, so the wait below
    // would sleep through it.
    if (schedule_.hasReady())
        return;
    cv_.wait_until(lock, until, [&] { return workAdded_ != seen || stopRequested_; });
}

void MainQueue::run()
{
    bindToCurrentThread();
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    for (;;) {
        drain();
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_)
                return;
        }
        // The hour is only an upper bound: a post, stop() or the nearest deadline ends the wait
        // sooner.
        waitForWork(DispatchClock::now() + std::chrono::hours(1));
    }
}

void MainQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

void MainQueue::setWaker(std::function<void()> waker)
{
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void MainQueue::setVirtualTime(std::optional<DispatchTime> time)
{
    std::lock_guard lock(mutex_);
    virtualNow_ = time;
}

void MainQueue::discardAll()
{
    detail::TaskSchedule dropped;
    {
        std::lock_guard lock(mutex_);
        std::swap(dropped, schedule_);
    }
    // Tasks are destroyed outside the lock: their captures may post again.
}

} // namespace tandrel
