/*
 * Counts each sleep before posting it, so the count does not depend on the handler having run.
 */
#include "platform/workspace/ManualSystemEvents.h"

namespace tandrel {

void ManualSystemEvents::sleep(std::chrono::steady_clock::time_point arrival)
{
    ++notices_;
    postSleep(SleepPermit([released = released_] { ++*released; }, arrival));
}

void ManualSystemEvents::wake() { postWake(); }

} // namespace tandrel
