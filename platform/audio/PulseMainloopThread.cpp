/*
 * Runs a libpulse mainloop on its own thread, with a poll function that also serves task queues
 * and batches reads. run() holds the mutex around the whole loop and pollFunction() gives it up
 * for the tasks and the poll, so other threads get the lock while the loop is there or a callback
 * waits. wait() and signal() share a condition variable on that mutex. Writing to an eventfd ends
 * a batch window early.
 */
#include "platform/audio/PulseMainloopThread.h"

#include "core/DiagnosticLogger.h"
#include "platform/realtime/AudioThreadPriority.h"

#include <pulse/mainloop.h>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tandrel {

std::unique_ptr<PulseMainloopThread> PulseMainloopThread::create(std::string name)
{
    pa_mainloop* mainloop = pa_mainloop_new();
    if (!mainloop)
        return nullptr;
    const int wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFD < 0) {
        pa_mainloop_free(mainloop);
        return nullptr;
    }
    return std::unique_ptr<PulseMainloopThread>(new PulseMainloopThread(std::move(name), mainloop, wakeFD));
}

PulseMainloopThread::PulseMainloopThread(std::string name, pa_mainloop* mainloop, int wakeFD)
    : name_(std::move(name))
    , mainloop_(mainloop)
    , wakeFD_(wakeFD)
    , batcher_(kReadBatchWindow, wakeFD, ::poll, MonotonicClock::now)
    , queues_([this] {
        // Ends a batch window, and a plain poll of libpulse's descriptors.
        wakeMainloop();
        pa_mainloop_wakeup(mainloop_);
    })
{
    pa_mainloop_set_poll_func(mainloop_, pollFunction, this);
}

PulseMainloopThread::~PulseMainloopThread()
{
    stop();
    // Queues are handed out as shared pointers and may outlive this object, while their wake-up
    // uses mainloop_ and wakeFD_, so they are detached before both go.
    queues_.detach();
    pa_mainloop_free(mainloop_);
    ::close(wakeFD_);
}

pa_mainloop_api* PulseMainloopThread::api() const
{
    return pa_mainloop_get_api(mainloop_);
}

bool PulseMainloopThread::start()
{
    if (thread_.joinable())
        return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PulseMainloopThread::stop()
{
    if (!thread_.joinable() || isMainloopThread())
        return;
    {
        // The guard must end before the join: the loop thread has to retake the mutex to leave
        // pollFunction() and see the quit.
        std::lock_guard guard(mutex_);
        pa_mainloop_quit(mainloop_, 0);
    }
    wakeMainloop();
    thread_.join();
}

void PulseMainloopThread::run()
{
    loopThread_.store(std::this_thread::get_id());
    loopTID_.store(AudioThreadPriority::currentThread());
    queues_.bindToCurrentThread();
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    const RealtimeRunMeter::Lend lend(runMeter_);
    runMeter_.mark();
    {
        std::lock_guard guard(mutex_);
        int result = 0;
        pa_mainloop_run(mainloop_, &result);
    }
    // ended_ is set under the lock that raiseForAudio() takes, so a late call cannot raise a
    // thread id that is no longer this thread's.
    std::lock_guard guard(raiseLock_);
    ended_ = true;
    if (!raised_)
        return;
    // Its id may be given to another thread now.
    AudioThreadPriority::shared().release(loopTID_.load());
    DiagnosticLogger::shared().log(LogCategory::capture,
        name_ + " ran " + std::to_string(runMeter_.longest().count())
            + " us of CPU time at most without blocking, and was away from its polls "
            + std::to_string(longestAbsence().count()) + " us at most");
}

int PulseMainloopThread::pollFunction(pollfd* fds, unsigned long count, int timeoutMs, void* userdata)
{
    auto* self = static_cast<PulseMainloopThread*>(userdata);
    // Called with the lock held by run(): other threads take it while the loop sleeps, and the
    // queues' tasks run without it.
    self->mutex_.unlock();
    if (const auto next = self->queues_.runDue()) {
        // Rounded up: with 3.2 ms left the poll gets 4 ms, where rounding down would end in zero
        // timeouts that spin until the task is due. An overdue task gives 0, since a negative
        // timeout means no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - DispatchClock::now());
        const int leftMs = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
    }
    self->runMeter_.mark();
    // Measures from the last poll's return to this one, so libpulse's callbacks, the queues' tasks
    // and the wait for the mutex all count. The first poll has nothing to compare with.
    if (self->lastPollReturned_) {
        const auto away = std::chrono::duration_cast<std::chrono::microseconds>(
            MonotonicClock::now() - *self->lastPollReturned_);
        if (away.count() > self->longestAbsenceUSec_.load(std::memory_order_relaxed))
            self->longestAbsenceUSec_.store(away.count(), std::memory_order_relaxed);
    }
    const int ready = self->batcher_.poll(fds, nfds_t(count), timeoutMs);
    self->lastPollReturned_ = MonotonicClock::now();
    self->runMeter_.mark();
    self->mutex_.lock();
    return ready;
}

void PulseMainloopThread::lock()
{
    mutex_.lock();
}

void PulseMainloopThread::unlock()
{
    mutex_.unlock();
    // What this thread asked of libpulse (a request to send, a stream to set up) must not wait
    // for the window to end.
    if (batcher_.isBatching() && !isMainloopThread())
        wakeMainloop();
}

void PulseMainloopThread::wait()
{
    // The first waiter turns batching off, so that the answer it needs is not held back for a
    // window. The last one to leave restores batchingWanted_, which setReadBatching() may have
    // changed meanwhile.
    if (waiters_++ == 0 && batcher_.isBatching()) {
        batcher_.setBatching(false);
        wakeMainloop();
    }
    // Releases one level of the recursive mutex, so the caller must hold it exactly once; held
    // twice, it would keep the mainloop from ever running the callback that signals.
    signalled_.wait(mutex_);
    if (--waiters_ == 0)
        batcher_.setBatching(batchingWanted_);
}

void PulseMainloopThread::signal()
{
    signalled_.notify_all();
}

void PulseMainloopThread::raiseForAudio()
{
    const pid_t tid = loopTID_.load();
    std::lock_guard guard(raiseLock_);
    // A tid of 0 means that run() has not stored its id yet; the request is then dropped, not kept
    // for later.
    if (tid == 0 || ended_ || raised_)
        return;
    raised_ = true;
    AudioThreadPriority::shared().raise(tid, "capture");
}

std::shared_ptr<SerialQueue> PulseMainloopThread::makeQueue(std::string label) const
{
    return queues_.makeQueue(std::move(label));
}

bool PulseMainloopThread::isMainloopThread() const
{
    return loopThread_.load() == std::this_thread::get_id();
}

void PulseMainloopThread::setReadBatching(bool batching)
{
    batchingWanted_ = batching;
    const bool wasBatching = batcher_.isBatching();
    batcher_.setBatching(batching && waiters_ == 0);
    if (wasBatching && !batcher_.isBatching())
        wakeMainloop(); // what is held back now goes at once
}

void PulseMainloopThread::wakeMainloop() const
{
    const std::uint64_t one = 1;
    // The result can be ignored: a non-blocking eventfd refuses the write when its counter is
    // full, and then it is readable already.
    [[maybe_unused]] const auto written = ::write(wakeFD_, &one, sizeof one);
}

} // namespace tandrel
