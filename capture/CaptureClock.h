#pragma once

#include "platform/clock/MonotonicClock.h"

#include <memory>

namespace tandrel {

// The capture engine's time: the monotonic clock, and a wait until one of its instants (the
// quantum clock's pacing). The system one is the platform's monotonic clock; tests give the
// engine a clock of their own. Any thread.
class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual MonotonicTime now() const = 0;
    virtual void waitUntil(MonotonicTime deadline) const = 0;

    static std::shared_ptr<CaptureClock> system();
};

} // namespace tandrel
