#include "app/ConnectingAnimation.h"

#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MainQueue.h"

namespace tandrel {

ConnectingAnimation::ConnectingAnimation(std::function<void()> onTick)
    : onTick_(std::move(onTick))
{
}

ConnectingAnimation::~ConnectingAnimation()
{
    stop();
}

void ConnectingAnimation::start()
{
    if (timer_)
        return;
    phase_ = 0;
    // The main queue lives for the whole process; the timer only needs a handle to it.
    std::shared_ptr<DispatchQueue> main(&mainQueue(), [](DispatchQueue*) {});
    timer_ = DispatchTimer::create(main, [this] {
        phase_ = (phase_ + 1) % 3;
        if (onTick_)
            onTick_();
    });
    timer_->schedule(kPeriod, kPeriod);
}

void ConnectingAnimation::stop()
{
    if (!timer_)
        return;
    timer_->cancel();
    timer_.reset();
}

} // namespace tandrel
