#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tandrel::testing {

// Keeps a queue's thread inside one task until opened: while it waits there, no delayed task is
// promoted, so that what a test sets up around deadlines holds however slow the machine is.
class QueueHold {
public:
    explicit QueueHold(DispatchQueue& queue)
    {
        queue.async([state = state_] {
            state->entered.signal();
            state->opened.waitFor(std::chrono::seconds(10));
        });
        EXPECT_TRUE(state_->entered.waitFor(std::chrono::seconds(5)));
    }
    ~QueueHold() { open(); }
    void open() { state_->opened.signal(); }

private:
    struct State {
        DispatchSemaphore entered;
        DispatchSemaphore opened;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tandrel::testing
