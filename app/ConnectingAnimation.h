#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tandrel {

class DispatchTimer;

// The icon's connecting animation: while it runs, the phase steps 0, 1, 2, 0… every 0.36 s on the
// main queue and `onTick` redraws. Every start begins at phase 0. Main thread only.
class ConnectingAnimation {
public:
    static constexpr std::chrono::milliseconds kPeriod {360};

    explicit ConnectingAnimation(std::function<void()> onTick);
    ~ConnectingAnimation();

    // Does nothing while already running.
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    int phase() const { return phase_; }

private:
    std::function<void()> onTick_;
    std::shared_ptr<DispatchTimer> timer_;
    int phase_ = 0;
};

} // namespace tandrel
