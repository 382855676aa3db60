/*
 * Hands out one shared system clock, created on first use.
 */
#include "platform/clock/WallClock.h"

namespace tandrel {

std::shared_ptr<WallClock> systemWallClock()
{
    static const auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

} // namespace tandrel
