#pragma once

#include "platform/workspace/SystemEvents.h"

#include <atomic>

namespace tandrel {

// Sleep and wake notices that a test gives by hand, delivered on the main queue as the real
// ones are. Counts the sleep permits released, so a test sees when the sleep handler let the
// system go. Any thread.
class ManualSystemEvents final : public SystemEvents {
public:
    // A sleep notice that arrived at `arrival` (now by default) and reaches the handler on the
    // main queue.
    void sleep(std::chrono::steady_clock::time_point arrival = std::chrono::steady_clock::now());
    void wake();
    void setSleepDelay(std::chrono::microseconds delay) { delay_ = delay; }
    std::chrono::microseconds sleepDelay() const override { return delay_; }

    std::size_t sleepNotices() const { return notices_; }
    std::size_t releasedPermits() const { return released_->load(); }

private:
    std::atomic<std::chrono::microseconds> delay_ { kDefaultSleepDelay };
    std::atomic<std::size_t> notices_ { 0 };
    // Shared with the permits, which may outlive this object.
    std::shared_ptr<std::atomic<std::size_t>> released_ = std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace tandrel
