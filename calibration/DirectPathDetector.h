#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel {

// Where a chirp's direct path reached the microphone: a fractional sample index in the
// recording, and how far its correlation peak stands above the noise floor.
struct MatchedPeakResult {
    double sampleIndex = 0;
    double peakToNoiseRatio = 0; // computed in single precision
};

// The earliest strong correlation peak shortly before the strongest one, in the correlation
// magnitudes `a` of a window whose first lag is the recording's sample `firstLag`. None for 32
// lags or fewer, a silent window (peak at or below 1e-6) or a peak below six times the noise.
std::optional<MatchedPeakResult> locateDirectPath(std::vector<float> a, double sampleRate, std::int64_t firstLag);

// Runs the matched filter of `reference` over the start positions s0 ... s1 (inclusive; clamped
// to the recording) and locates the direct path in it.
std::optional<MatchedPeakResult> detectDirectPathArrival(std::span<const float> recording,
    std::span<const float> reference, double sampleRate, std::int64_t s0, std::int64_t s1);

// The lag range [first, first + count) of start positions s0 ... s1 that the recording allows
// for a reference of `referenceLength`; count 0 when none.
struct LagWindow {
    std::int64_t first = 0;
    std::int64_t count = 0;
};
LagWindow clampedLagWindow(std::size_t recordingLength, std::size_t referenceLength, std::int64_t s0, std::int64_t s1);

} // namespace tandrel
