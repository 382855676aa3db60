#include "platform/workspace/ManualSystemEvents.h"

namespace tandrel {

void ManualSystemEvents::sleep()
{
    ++notices_;
    postSleep(SleepPermit([released = released_] { ++*released; }));
}

void ManualSystemEvents::wake() { postWake(); }

} // namespace tandrel
