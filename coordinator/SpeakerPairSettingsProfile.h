#pragma once

#include "coordinator/SingleSpeakerMode.h"

#include <chrono>

namespace tandrel {

// The audio settings remembered for one pair of speakers.
struct SpeakerPairSettingsProfile {
    float masterVolume = 0;
    float balance = 0;
    float interSpeakerDelayMs = 0;
    SingleSpeakerMode singleSpeakerMode = SingleSpeakerMode::monoMixdown;
    std::chrono::system_clock::time_point updatedAt;

    bool operator==(const SpeakerPairSettingsProfile&) const = default;
};

} // namespace tandrel
