#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/TaskSchedule.h"
#include "platform/dispatch/ThreadName.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel {

// Shared by the queue object and its thread, so the thread can finish after the queue is gone.
struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    detail::TaskSchedule schedule;
    bool closing = false;
    std::thread thread;
    std::thread::id threadId;

    void run()
    {
        setCurrentThreadName(label);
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

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label)
{
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    // The thread id is written before any task can ask isCurrent().
    std::lock_guard lock(state->mutex);
    state->thread = std::thread([state] { state->run(); });
    state->threadId = state->thread.get_id();
    return std::shared_ptr<SerialQueue>(new SerialQueue(state));
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->cv.notify_all();
    if (std::this_thread::get_id() == state_->threadId)
        state_->thread.detach();
    else
        state_->thread.join();
}

// Both notify after the lock is released, so that the woken thread does not block again at once
// on the mutex (two context switches per task instead of one). Once the task is queued it may run
// and let go of the last owner of this queue: nothing here touches `this` after the lock, only
// the state, which the local reference keeps alive.
void SerialQueue::async(Task task)
{
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->schedule.push(std::move(task));
    }
    state->cv.notify_one();
}

void SerialQueue::asyncAt(DispatchTime deadline, Task task)
{
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->schedule.pushAt(deadline, std::move(task));
    }
    state->cv.notify_one();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == state_->threadId;
}

const std::string& SerialQueue::label() const
{
    return state_->label;
}

} // namespace tandrel
