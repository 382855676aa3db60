#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <memory>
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
    SerialQueue(std::string label, std::shared_ptr<Thread> thread);
    std::string label_;
    std::shared_ptr<Thread> thread_;
};

} // namespace tandrel
