#include "platform/dispatch/DispatchTimer.h"

namespace tandrel {

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue, Task handler)
{
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue), std::move(handler)));
}

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue, Task handler)
    : queue_(std::move(queue)), handler_(std::move(handler))
{
}

void DispatchTimer::schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> interval)
{
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        interval_ = interval;
        scheduled_ = true;
    }
    arm(queue_->now() + delay, generation);
}

void DispatchTimer::cancel()
{
    std::lock_guard lock(mutex_);
    ++generation_;
    scheduled_ = false;
}

bool DispatchTimer::isScheduled() const
{
    std::lock_guard lock(mutex_);
    return scheduled_;
}

void DispatchTimer::arm(DispatchTime deadline, std::uint64_t generation)
{
    queue_->asyncAt(deadline, [weak = weak_from_this(), deadline, generation] {
        if (auto self = weak.lock())
            self->fire(deadline, generation);
    });
}

void DispatchTimer::fire(DispatchTime deadline, std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        if (interval_) {
            auto next = deadline + *interval_;
            // After a long stall, skip the missed beats rather than firing them back to back.
            auto now = queue_->now();
            if (next <= now)
                next = now + *interval_;
            arm(next, generation);
        } else {
            scheduled_ = false;
        }
    }
    handler_();
}

} // namespace tandrel
