// Volume, mute and balance actions.
#include "coordinator/StereoCoordinator.h"

namespace tandrel {

void StereoCoordinator::adjustVolume(float, bool)
{
    // Placeholder: the streaming road (volume steps on the 1/64 grid) fills this body.
}

void StereoCoordinator::toggleMute(bool)
{
    // Placeholder: the streaming road (mute toggle) fills this body.
}

void StereoCoordinator::scheduleHardwareVolumesUpdate()
{
    // Placeholder: the streaming road (55 ms throttle with a trailing send) fills this body.
}

} // namespace tandrel
