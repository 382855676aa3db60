#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tandrel {

// An elastic concurrent queue: a task never waits for a busy thread. Idle workers take new
// tasks; when none is idle a new worker starts. Work items here may block (a connect worker
// waits for two handshakes submitted to the same queue), so a fixed pool sized to the cores
// would deadlock on a small machine. Idle workers end after a few seconds.
class ConcurrentQueue final : public DispatchQueue {
public:
    static std::shared_ptr<ConcurrentQueue> create(std::string label);
    ~ConcurrentQueue() override;

    void async(Task task) override;
    void asyncAt(DispatchTime deadline, Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override;

    // Workers alive now (busy or idle); for tests.
    std::size_t workerCount() const;

    struct State;

private:
    explicit ConcurrentQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The process-wide user-initiated queue. Never destroyed.
ConcurrentQueue& globalQueue();

} // namespace tandrel
