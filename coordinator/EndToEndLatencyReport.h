#pragma once

#include "core/LatencyBreakdown.h"

#include <optional>
#include <string>

namespace tandrel {

// How long audio takes from capture to the speakers, and the delay to set in a video player so
// that picture and sound line up. A plain value.
struct EndToEndLatencyReport {
    static constexpr double upstreamCaptureLatencyMs = 14.7;

    bool isMeasured = false; // a side's latency comes from a measurement or a calibration
    double upstreamCaptureMs = upstreamCaptureLatencyMs;
    std::optional<double> leftDownstreamMs; // none without a left speaker
    std::optional<double> rightDownstreamMs;
    float appliedInterSpeakerDelayMs = 0; // positive delays the right speaker
    double totalAudioLatencyMs = 0; // capture plus the slower side, delay included
    int recommendedVideoDelayMs = 0; // minus the total, whole milliseconds
    std::string copyableMillisecondsString; // "-1015"
    std::string copyableSecondsString; // "-1.015"
    std::string formattedVideoDelaySummary; // "-1015 ms (-1.015 s)"

    bool operator==(const EndToEndLatencyReport&) const = default;

    // What the latency readout card shows of it.
    LatencyBreakdown breakdown() const
    {
        return {upstreamCaptureMs, leftDownstreamMs, rightDownstreamMs, appliedInterSpeakerDelayMs, totalAudioLatencyMs};
    }
};

} // namespace tandrel
