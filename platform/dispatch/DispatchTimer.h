#pragma once

#include "platform/dispatch/CallRelay.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tandrel {

// A one-shot or repeating timer whose handler runs on a queue. Any thread may schedule or
// cancel. After cancel() returns no handler starts; one already under way finishes (as a
// dispatch source's cancel, it does not wait, so a handler may take the owner's lock).
// Repeats are spaced from the previous deadline, not from the end of the handler.
class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
public:
    // The timer holds the queue; the queue's pending firings hold the timer only weakly.
    static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue, Task handler);

    void schedule(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> interval = std::nullopt);
    void cancel();
    bool isScheduled() const;
    // Moves a pending one-shot firing later by whole `step`s, to the first that lies more than
    // `pastFromNow` from now, where the queue can move its delayed tasks: its thread then does
    // not wake at the old deadline. True when the firing lies there now; false (nothing changed)
    // when no one-shot firing waits or the queue cannot move it.
    bool postpone(std::chrono::nanoseconds pastFromNow, std::chrono::nanoseconds step);

private:
    DispatchTimer(std::shared_ptr<DispatchQueue> queue, Task handler);
    // Under `mutex_`.
    void armLocked(DispatchTime deadline, std::uint64_t generation);
    void fire(std::uint64_t generation);

    std::shared_ptr<DispatchQueue> queue_;
    Task handler_;
    // Firings go through it: a repeating timer on an audio queue re-arms without allocating.
    CallRelay relay_;
    mutable std::mutex mutex_;
    DispatchTime armedDeadline_ {};
    std::uint64_t generation_ = 0;
    std::optional<std::chrono::nanoseconds> interval_;
    bool scheduled_ = false;
};

} // namespace tandrel
