#pragma once

#include "core/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The result of an acoustic calibration of one ordered pair of speakers.
struct EffectiveCalibration;

struct CalibratedPairProfile {
    // What a stored value may hold: the DSP's delay range, and latencies up to a minute.
    static constexpr double kMaxStoredDelayMs = 2500;
    static constexpr double kMaxStoredLatencyMs = 60000;

    std::string leftSpeakerID; // played the left channel during the calibration
    std::string rightSpeakerID;
    float delayMs = 0; // sign convention of the DSP's inter-speaker delay, for this left/right order
    std::chrono::system_clock::time_point calibratedAt;
    std::string micName;
    std::optional<double> leftDownstreamLatencyMs;
    std::optional<double> rightDownstreamLatencyMs;

    bool operator==(const CalibratedPairProfile&) const = default;

    // left + "||" + right, the ids as they are.
    static std::string pairKey(std::string_view leftID, std::string_view rightID);

    // The profile of this left/right order, else the one of the reverse order with its delay
    // negated (0 below 0.05 ms); the direct order wins when both are stored.
    static std::optional<EffectiveCalibration> resolveEffectiveDelay(
        std::string_view leftID, std::string_view rightID, const std::map<std::string, CalibratedPairProfile>& profiles);

    // The latency keys are written only when present.
    nlohmann::json toJSON() const;
    static Result<CalibratedPairProfile> fromJSON(const nlohmann::json& json);
};

// The calibration that applies to a left/right assignment.
struct EffectiveCalibration {
    CalibratedPairProfile profile;
    float effectiveDelayMs = 0;
    bool isSwapped = false; // the profile was measured with the sides the other way round
};

} // namespace tandrel
