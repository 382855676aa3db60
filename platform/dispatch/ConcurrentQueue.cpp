/*
 * Runs ready tasks on detached worker threads, started when too few are idle and ended after an
 * idle spell. A delayed task first waits in its own schedule, from which a single timer thread,
 * started on demand, moves it to the ready schedule once due. One mutex guards both schedules and
 * the counters, and is released while a task runs. Workers finish the ready tasks before they heed
 * closing, but tasks still waiting for their deadline are then dropped unrun.
 */
#include "platform/dispatch/ConcurrentQueue.h"

#include "platform/dispatch/TaskSchedule.h"
#include "platform/dispatch/ThreadName.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel {

namespace {
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(5);
thread_local const ConcurrentQueue::State* tCurrentQueue = nullptr;
} // namespace

// Shared by the queue object and its threads. Workers are detached and hold the state, so the
// queue object may go away while tasks still run; they finish and the workers end.
struct ConcurrentQueue::State : std::enable_shared_from_this<State> {
    std::string label;
    std::mutex mutex;
    std::condition_variable workCv;  // workers wait for tasks
    std::condition_variable timerCv; // the timer thread waits for the next deadline
    detail::TaskSchedule ready;      // only ready tasks
    detail::TaskSchedule delayed;    // only delayed tasks, moved to `ready` when due
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool timerThreadRunning = false;
    bool closing = false;

    // Caller holds mutex.
    void startWorkerIfNeededLocked()
    {
        // A notified worker counts as idle until it reacquires the mutex, so idle is measured
        // against all unclaimed tasks: with one idle worker, a first task starts no thread, but a
        // second posted before that worker wakes makes 1 >= 2 false and starts one.
        if (idle >= ready.readyCount())
            return;
        ++workers;
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

    void work()
    {
        setCurrentThreadName(label);
        tCurrentQueue = this;
        std::unique_lock lock(mutex);
        for (;;) {
            if (auto task = ready.popReady()) {
                lock.unlock();
                (*task)();
                // Destroys the captures before relocking: a destructor that posts to this queue
                // would otherwise deadlock on the mutex.
                task.reset();
                lock.lock();
                continue;
            }
            if (closing)
                break;
            ++idle;
            // False only when the time runs out with nothing ready and the queue still open; a
            // task arriving just at the time-out is still taken.
            bool woke = workCv.wait_for(lock, kIdleWorkerLifetime, [&] { return ready.hasReady() || closing; });
            --idle;
            if (!woke)
                break;
        }
        --workers;
        tCurrentQueue = nullptr;
    }

    // Caller holds mutex.
    void startTimerThreadIfNeededLocked()
    {
        if (timerThreadRunning)
            return;
        timerThreadRunning = true;
        std::thread([self = shared_from_this()] { self->runTimers(); }).detach();
    }

    void runTimers()
    {
        setCurrentThreadName(label + ".timer");
        std::unique_lock lock(mutex);
        while (!closing) {
            delayed.promoteDue(DispatchClock::now());
            bool moved = false;
            while (auto task = delayed.popReady()) {
                ready.push(std::move(*task));
                moved = true;
            }
            if (moved) {
                startWorkerIfNeededLocked();
                workCv.notify_all();
            }
            // Neither wait needs a predicate, since a wake-up for any reason just repeats the
            // pass; the mutex is held from the closing check up to the wait, so no notification is
            // lost between them.
            if (auto deadline = delayed.nextDeadline())
                timerCv.wait_until(lock, *deadline);
            else
                timerCv.wait(lock);
        }
        delayed.clear();
        timerThreadRunning = false;
    }
};

std::shared_ptr<ConcurrentQueue> ConcurrentQueue::create(std::string label)
{
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    return std::shared_ptr<ConcurrentQueue>(new ConcurrentQueue(std::move(state)));
}

ConcurrentQueue::ConcurrentQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

ConcurrentQueue::~ConcurrentQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->workCv.notify_all();
    state_->timerCv.notify_all();
}

void ConcurrentQueue::async(Task task)
{
    std::lock_guard lock(state_->mutex);
    state_->ready.push(std::move(task));
    state_->startWorkerIfNeededLocked();
    state_->workCv.notify_one();
}

void ConcurrentQueue::asyncAt(DispatchTime deadline, Task task)
{
    std::lock_guard lock(state_->mutex);
    state_->delayed.pushAt(deadline, std::move(task));
    state_->startTimerThreadIfNeededLocked();
    // Wakes the timer thread even for a later deadline; it looks up the earliest one and waits
    // again.
    state_->timerCv.notify_one();
}

bool ConcurrentQueue::isCurrent() const
{
    return tCurrentQueue == state_.get();
}

const std::string& ConcurrentQueue::label() const
{
    return state_->label;
}

std::size_t ConcurrentQueue::workerCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->workers;
}

ConcurrentQueue& globalQueue()
{
    // Leaked on purpose: detached workers may still run while static destructors do.
    static auto* queue = new std::shared_ptr<ConcurrentQueue>(ConcurrentQueue::create("com.quillmarsh.Tandrel.global"));
    return **queue;
}

} // namespace tandrel
