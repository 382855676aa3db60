#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/TaskSchedule.h"
#include "platform/dispatch/ThreadName.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel {

// Shared by the queues and their thread, so the thread can finish after the queues are gone.
struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable cv;
    detail::TaskSchedule schedule;
    bool closing = false;
    std::thread thread;
    std::atomic<std::thread::id> threadId {};
    // A driven state's loop: told of work posted from other threads. Guarded by `mutex`.
    bool driven = false;
    std::function<void()> wake;
    // The loop was woken since its pass began: later posts ride on that wake. Guarded by `mutex`.
    bool wakePending = false;

    // Holding `mutex`, after a task was queued or moved sooner.
    void wakeLoopLocked()
    {
        if (wake && !wakePending && std::this_thread::get_id() != threadId.load()) {
            wakePending = true;
            wake();
        }
    }

    void run(const std::string& name)
    {
        setCurrentThreadName(name);
        std::unique_lock lock(mutex);
        for (;;) {
            schedule.promoteDue(DispatchClock::now());
            if (auto task = schedule.popReady()) {
                lock.unlock();
                (*task)();
                task.reset(); // release what the task captured before taking the lock again
                lock.lock();
                continue;
            }
            if (closing)
                break;
            if (auto deadline = schedule.nextDeadline())
                cv.wait_until(lock, *deadline);
            else
                cv.wait(lock);
        }
        schedule.clear();
    }
};

// Owned by every queue on the thread: the last one to go ends it.
struct SerialQueue::Thread {
    std::shared_ptr<State> state;

    ~Thread()
    {
        {
            std::lock_guard lock(state->mutex);
            state->closing = true;
        }
        if (state->driven)
            return; // the loop is its owner's
        state->cv.notify_all();
        if (std::this_thread::get_id() == state->threadId.load())
            state->thread.detach();
        else
            state->thread.join();
    }
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label)
{
    auto state = std::make_shared<State>();
    {
        // The thread id is written before any task can ask isCurrent().
        std::lock_guard lock(state->mutex);
        state->thread = std::thread([state, name = label] { state->run(name); });
        state->threadId.store(state->thread.get_id());
    }
    auto thread = std::make_shared<Thread>();
    thread->state = std::move(state);
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), std::move(thread)));
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, const SerialQueue& sharingThreadOf)
{
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), sharingThreadOf.thread_));
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Thread> thread)
    : label_(std::move(label))
    , thread_(std::move(thread))
{
}

SerialQueue::~SerialQueue() = default;

// Both notify after the lock is released, so that the woken thread does not block again at once
// on the mutex (two context switches per task instead of one). Once the task is queued it may run
// and let go of the last owner of this queue: nothing here touches `this` after the lock, only
// the state, which the local reference keeps alive.
// They broadcast although only the queue's thread waits: glibc's condition variable can lose a
// single wake-up when it races a timed wait that ends (sourceware bug 25847), which left a queue
// asleep with a task in it for seconds on a loaded machine; a broadcast is not lost, and with one
// waiter it costs the same.
void SerialQueue::async(Task task)
{
    const std::shared_ptr<State> state = thread_->state;
    {
        std::lock_guard lock(state->mutex);
        state->schedule.push(std::move(task));
        if (state->driven) {
            state->wakeLoopLocked();
            return;
        }
    }
    state->cv.notify_all();
}

void SerialQueue::asyncAt(DispatchTime deadline, Task task)
{
    asyncAtKeyed(deadline, std::move(task), {});
}

void SerialQueue::asyncAtKeyed(DispatchTime deadline, Task task, DelayedTaskKey key)
{
    const std::shared_ptr<State> state = thread_->state;
    {
        std::lock_guard lock(state->mutex);
        const std::optional<DispatchTime> before = state->schedule.nextDeadline();
        state->schedule.pushAt(deadline, std::move(task), key);
        if (state->driven) {
            if (!before || deadline < *before)
                state->wakeLoopLocked();
            return;
        }
    }
    state->cv.notify_all();
}

bool SerialQueue::moveDelayed(DelayedTaskKey key, DispatchTime deadline)
{
    const std::shared_ptr<State> state = thread_->state;
    bool sooner = false;
    {
        std::lock_guard lock(state->mutex);
        const std::optional<DispatchTime> before = state->schedule.nextDeadline();
        if (!state->schedule.moveDelayed(key, deadline))
            return false;
        sooner = !before || deadline < *before;
        if (state->driven) {
            if (sooner)
                state->wakeLoopLocked();
            return true;
        }
    }
    // A thread asleep until a later deadline must wait less; one moved later wakes at the old
    // deadline once, finds nothing due and sleeps on (no worse than the task it no longer runs).
    if (sooner)
        state->cv.notify_all();
    return true;
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == thread_->state->threadId.load();
}

const std::string& SerialQueue::label() const
{
    return label_;
}

SerialQueueDriver::SerialQueueDriver(std::function<void()> wake)
    : thread_(std::make_shared<SerialQueue::Thread>())
{
    thread_->state = std::make_shared<SerialQueue::State>();
    thread_->state->driven = true;
    thread_->state->wake = std::move(wake);
}

SerialQueueDriver::~SerialQueueDriver()
{
    detach();
}

std::shared_ptr<SerialQueue> SerialQueueDriver::makeQueue(std::string label) const
{
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label), thread_));
}

void SerialQueueDriver::bindToCurrentThread()
{
    thread_->state->threadId.store(std::this_thread::get_id());
}

std::optional<DispatchTime> SerialQueueDriver::runDue()
{
    SerialQueue::State& state = *thread_->state;
    std::unique_lock lock(state.mutex);
    state.wakePending = false;
    state.schedule.promoteDue(DispatchClock::now());
    // Only what was ready when the pass began: a task that posts itself, or posts that come
    // faster than they run, must not keep the loop from its reads (nor a real-time thread from
    // ever blocking).
    for (std::size_t left = state.schedule.readyCount(); left > 0; --left) {
        auto task = state.schedule.popReady();
        lock.unlock();
        (*task)();
        task.reset(); // release what the task captured before taking the lock again
        lock.lock();
    }
    // Posted by this pass's tasks: the loop polls without waiting, then runs them.
    if (state.schedule.hasReady())
        return DispatchClock::now();
    return state.schedule.nextDeadline();
}

void SerialQueueDriver::detach()
{
    std::lock_guard lock(thread_->state->mutex);
    thread_->state->wake = nullptr;
}

} // namespace tandrel
