#pragma once

#include "coordinator/SingleSpeakerMode.h"
#include "core/Result.h"

#include <nlohmann/json_fwd.hpp>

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

    // The test behind every "did the settings change": volume and balance within 0.0005, the
    // delay within 0.05 ms, the same mode; the date is ignored.
    bool isEquivalentAudioSettings(const SpeakerPairSettingsProfile& other) const;

    // All five members; "updatedAt" in seconds since 2001-01-01.
    nlohmann::json toJSON() const;
    static Result<SpeakerPairSettingsProfile> fromJSON(const nlohmann::json& json);
};

} // namespace tandrel
