/*
 * Keeps one live firing at a time, posted through a relay that carries only a generation number.
 * Scheduling and cancelling both advance that number, so a firing queued under an older one
 * returns without calling the handler. A repeating firing arms its successor under the same number
 * before the handler runs.
 */
#include "platform/dispatch/DispatchTimer.h"

namespace tandrel {

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue, Task handler)
{
    auto timer = std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(queue), std::move(handler)));
    timer->relay_ = CallRelay::make<DispatchTimer, &DispatchTimer::fire>(timer);
    return timer;
}

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue, Task handler)
    : queue_(std::move(queue)), handler_(std::move(handler))
{
}

void DispatchTimer::schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> interval)
{
    std::lock_guard lock(mutex_);
    interval_ = interval;
    scheduled_ = true;
    armLocked(queue_->now() + delay, ++generation_);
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

bool DispatchTimer::postpone(std::chrono::nanoseconds pastFromNow, std::chrono::nanoseconds step)
{
    std::lock_guard lock(mutex_);
    if (!scheduled_ || interval_ || step <= std::chrono::nanoseconds::zero())
        return false;
    const DispatchTime threshold = queue_->now() + pastFromNow;
    if (armedDeadline_ > threshold)
        return true;
    // Division rounds down, so the extra step lands strictly past the threshold: armed at 100 ms
    // with step 50, a threshold of 205 gives 2 + 1 steps, hence 250, and so does 200.
    const DispatchTime deadline = armedDeadline_ + step * ((threshold - armedDeadline_) / step + 1);
    if (!relay_.moveAt(*queue_, deadline, generation_))
        return false;
    armedDeadline_ = deadline;
    return true;
}

void DispatchTimer::armLocked(DispatchTime deadline, std::uint64_t generation)
{
    // One firing is pending per generation, so one deadline is enough.
    armedDeadline_ = deadline;
    relay_.postMovableAt(*queue_, deadline, generation);
}

void DispatchTimer::fire(std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        if (interval_) {
            auto next = armedDeadline_ + *interval_;
            // After a long stall, skip the missed beats rather than firing them back to back.
            auto now = queue_->now();
            // Armed at 100 ms with interval 10 but run at 135, the next firing is 145, not 110.
            if (next <= now)
                next = now + *interval_;
            armLocked(next, generation);
        } else {
            scheduled_ = false;
        }
    }
    // Called outside the lock, so the handler may itself call schedule() or cancel().
    handler_();
}

} // namespace tandrel
