#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <memory>
#include <string>

namespace tandrel {

// A serial queue on one named thread of its own. Any thread may submit.
// Lifetime: when the last owner lets go, the tasks already due still run, delayed tasks are
// dropped, and the thread ends. Destruction from a task of the queue itself detaches the thread
// instead of joining it.
class SerialQueue final : public DispatchQueue {
public:
    static std::shared_ptr<SerialQueue> create(std::string label);
    ~SerialQueue() override;

    void async(Task task) override;
    void asyncAt(DispatchTime deadline, Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override;

    struct State;

private:
    explicit SerialQueue(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tandrel
