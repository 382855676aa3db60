#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

// A serial queue on one named thread. Any thread may submit.
//
// A queue made with `sharingThreadOf` runs on another serial queue's thread, as a dispatch queue
// runs on its target: each keeps its label and the order of its own tasks, and the two never run
// at once. A task that one of them posts to the other then runs next on the same thread, without
// waking one. Since they share one thread, each counts as current while the other's task runs
// (a sync between them runs inline: the thread cannot wait for itself).
//
// Lifetime: when the last queue on a thread is let go, the tasks already due still run, delayed
// tasks are dropped, and the thread ends. Destruction from a task of the thread itself detaches
// the thread instead of joining it.
//
// A queue made by a SerialQueueDriver has no thread of its own: its tasks run on a loop of the
// driver's owner, between that loop's waits.
class SerialQueue final : public DispatchQueue {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    static std::shared_ptr<SerialQueue> create(std::string label, const SerialQueue& sharingThreadOf);
    ~SerialQueue() override;

    void async(Task task) override;
    void asyncAt(DispatchTime deadline, Task task) override;
    void asyncAtKeyed(DispatchTime deadline, Task task, DelayedTaskKey key) override;
    bool moveDelayed(DelayedTaskKey key, DispatchTime deadline) override;
    bool isCurrent() const override;
    const std::string& label() const override;

    struct State;
    struct Thread;

private:
    friend class SerialQueueDriver;
    SerialQueue(std::string label, std::shared_ptr<Thread> thread);
    std::string label_;
    std::shared_ptr<Thread> thread_;
};

// Lends a loop's thread to serial queues: the loop calls runDue() before each wait and waits no
// longer than the deadline it returns; `wake` interrupts that wait, and is called (under the
// queues' lock) when another thread posts a task or moves a delayed one sooner, once per pass:
// posts that follow it before the next runDue() ride on the same wake. A pass runs only the tasks
// that were ready when it began, so the loop always returns to its wait (a task that posts itself
// runs once a pass, between the loop's own work). A post from the loop's own thread wakes
// nothing: runDue() then returns a deadline of now, and the loop runs it after a wait of zero.
// The queues count as current on the loop's thread, in its own work too (a sync there runs
// inline).
//
// Threads: bindToCurrentThread on the loop's thread before its first runDue; runDue on that
// thread only; makeQueue and detach from any thread.
class SerialQueueDriver {
public:
    explicit SerialQueueDriver(std::function<void()> wake);
    ~SerialQueueDriver();
    SerialQueueDriver(const SerialQueueDriver&) = delete;
    SerialQueueDriver& operator=(const SerialQueueDriver&) = delete;

    // A queue on the loop's thread; all of them keep one order, as queues sharing a thread do.
    std::shared_ptr<SerialQueue> makeQueue(std::string label) const;
    void bindToCurrentThread();
    // Runs the tasks due when it is called, one at a time, and gives the next deadline (now when
    // they posted more).
    std::optional<DispatchTime> runDue();
    // The loop is ending: nothing wakes it any more, and what is still queued never runs.
    void detach();

private:
    std::shared_ptr<SerialQueue::Thread> thread_;
};

} // namespace tandrel
