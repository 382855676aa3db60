/*
 * Forwards the clock calls to the platform through one shared, stateless object that is built on
 * first use.
 */
#include "capture/CaptureClock.h"

namespace tandrel {

namespace {

class SystemCaptureClock final : public CaptureClock {
public:
    MonotonicTime now() const override { return MonotonicClock::now(); }
    // Unqualified, this call would find the member itself and recurse.
    void waitUntil(MonotonicTime deadline) const override { tandrel::waitUntil(deadline); }
};

} // namespace

std::shared_ptr<CaptureClock> CaptureClock::system()
{
    static const auto clock = std::make_shared<SystemCaptureClock>();
    return clock;
}

} // namespace tandrel
