#pragma once

#include "platform/audio/PulsePollBatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/realtime/PriorityInheritingMutex.h"
#include "platform/realtime/RealtimeRunMeter.h"

#include <atomic>
#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct pa_mainloop;
struct pa_mainloop_api;

namespace tandrel {

// A pa_mainloop on a thread of its own, with the lock, wait and signal of libpulse's threaded
// mainloop, and its polls in the hands of a PulsePollBatcher: pa_threaded_mainloop does not let
// its poll be replaced.
//
// Batching (setReadBatching) holds back the mainloop's reads while no other thread needs it:
// another thread's unlock() ends the current window, and while a thread waits for an answer
// (wait()) the polls are not held back at all, so that every request and its answer go through
// at once.
//
// Serial queues may run on the mainloop thread (makeQueue): their tasks run between polls, before
// each wait, without the lock, and their deadlines bound the wait. Work that the mainloop posts to
// them (a capture's IO calls) runs right after the read that made it, without a wake-up.
//
// The loop measures how long its thread runs without sleeping (RealtimeRunMeter, lent to the
// thread: the queues' tasks read it). A raised thread is released as the loop ends, and logs the
// longest run then.
//
// Threads: lock, unlock, wait and stop from any thread but the mainloop's own (wait and stop
// there would never return); the lock is recursive, wait() needs it held once. Everything
// libpulse calls back runs on the mainloop thread with the lock held. The lock passes the
// mainloop thread's priority on to its holder: a raised loop waits for it after every poll, and an
// ordinary thread preempted while holding it would otherwise keep the audio waiting.
class PulseMainloopThread {
public:
    // How long the reads are held back while batching.
    static constexpr std::chrono::milliseconds kReadBatchWindow { 30 };

    // Null when the mainloop or its wake-up descriptor cannot be made.
    static std::unique_ptr<PulseMainloopThread> create(std::string name);
    ~PulseMainloopThread();
    PulseMainloopThread(const PulseMainloopThread&) = delete;
    PulseMainloopThread& operator=(const PulseMainloopThread&) = delete;

    pa_mainloop_api* api() const;
    bool start();
    // Ends the loop and joins the thread; a no-op when not started.
    void stop();

    void lock();
    void unlock();
    void wait();
    void signal();
    bool isMainloopThread() const;
    // The thread reads audio (a capture runs, a local output writes): asks real-time scheduling
    // for it, once.
    void raiseForAudio();

    // Holding the lock.
    void setReadBatching(bool batching);
    // The longest the thread was away from its polls, wall time from one poll's return to the
    // next poll (the reads it handled, its queues' tasks, the lock, the CPU it waited for): how
    // long what the server sends waits on top of a batch window. Any thread.
    std::chrono::microseconds longestAbsence() const { return std::chrono::microseconds(longestAbsenceUSec_.load()); }

    // A serial queue whose tasks run on the mainloop thread, outside the lock. Any thread. Tasks
    // still queued when the loop ends never run.
    std::shared_ptr<SerialQueue> makeQueue(std::string label) const;

private:
    PulseMainloopThread(std::string name, pa_mainloop* mainloop, int wakeFD);
    static int pollFunction(pollfd* fds, unsigned long count, int timeoutMs, void* userdata);
    void run();
    void wakeMainloop() const;

    const std::string name_;
    pa_mainloop* const mainloop_;
    const int wakeFD_; // an eventfd: another thread has work for the mainloop
    PulsePollBatcher batcher_;
    SerialQueueDriver queues_;
    RealtimeRunMeter runMeter_;
    std::optional<MonotonicTime> lastPollReturned_; // the loop's thread
    std::atomic<long long> longestAbsenceUSec_ { 0 };
    PriorityInheritingMutex mutex_;
    std::condition_variable_any signalled_;
    int waiters_ = 0; // lock
    bool batchingWanted_ = false; // lock
    std::atomic<std::thread::id> loopThread_ {};
    std::atomic<pid_t> loopTID_ { 0 };
    std::mutex raiseLock_;
    bool raised_ = false; // raiseLock_
    bool ended_ = false; // raiseLock_: the loop's thread ends, and is released if raised
    std::thread thread_;
};

} // namespace tandrel
