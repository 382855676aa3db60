// Topology changes, mono fallback and stereo recovery.
#include "coordinator/StereoCoordinator.h"

#include "core/AsciiCase.h"

namespace tandrel {

void StereoCoordinator::handleTopologyStateChange(const StreamTopologyState&)
{
    // Placeholder: the streaming road (banner, DSP mode, recovery timer, notices) fills this body.
}

std::string StereoCoordinator::monoFallbackStatusBanner(
    std::string_view activeRole, std::string_view activeName, std::string_view missingName) const
{
    const bool mono = singleSpeakerMode_.get() == SingleSpeakerMode::monoMixdown;
    const std::string label = activeRole == "LEFT" ? "Left channel" : "Right channel";
    std::string banner = (mono ? std::string("Mono") : label) + " on " + std::string(activeName);
    if (hasBothSpeakersSelected())
        banner += " • Waiting for " + asciiLowercased(missingName);
    return banner;
}

void StereoCoordinator::attemptStereoRecoveryIfNeeded(const std::optional<AirPlaySpeaker>&)
{
    // Placeholder: the streaming road (re-attachment of the missing side) fills this body.
}

void StereoCoordinator::scheduleActiveSpeakerPairChangeEvaluation()
{
    // Placeholder: the streaming road (coalesced pair-change evaluation) fills this body.
}

} // namespace tandrel
