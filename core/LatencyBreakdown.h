#pragma once

#include <optional>

namespace tandrel {

// What the latency readout shows of an end-to-end latency report, in milliseconds: the capture
// latency, each assigned speaker's latency from hand-off to sound (none without a speaker), the
// inter-speaker delay the report was computed for (positive delays the right speaker) and the
// total (capture plus the slower side, delay included). The coordinator's full report carries
// these same fields.
struct LatencyBreakdown {
    double upstreamCaptureMs = 0;
    std::optional<double> leftDownstreamMs;
    std::optional<double> rightDownstreamMs;
    float appliedInterSpeakerDelayMs = 0;
    double totalAudioLatencyMs = 0;

    bool operator==(const LatencyBreakdown&) const = default;
};

} // namespace tandrel
