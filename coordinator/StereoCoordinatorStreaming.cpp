// Streaming start and stop.
#include "coordinator/StereoCoordinator.h"

#include "coordinator/DiscoveryControl.h"

namespace tandrel {

void StereoCoordinator::toggleStreaming()
{
    // Placeholder: the streaming road (start, stop, toggle) fills this body.
}

std::optional<AirPlaySpeaker> StereoCoordinator::resolvedSpeaker(StereoChannelSide side) const
{
    const bool left = side == StereoChannelSide::left;
    if (auto listed = left ? discovery_->leftSpeaker() : discovery_->rightSpeaker())
        return listed;
    return discovery_->cachedSpeaker(left ? discovery_->leftSpeakerID().get() : discovery_->rightSpeakerID().get());
}

bool StereoCoordinator::hasBothSpeakersSelected() const
{
    return resolvedSpeaker(StereoChannelSide::left) && resolvedSpeaker(StereoChannelSide::right);
}

} // namespace tandrel
