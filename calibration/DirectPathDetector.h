#pragma once

#include "calibration/MatchedFilterCorrelation.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tandrel {

// Where a chirp's direct path reached the microphone: a fractional sample index in the
// recording, and how far its correlation peak stands above the noise floor.
struct MatchedPeakResult {
    double sampleIndex = 0;
    double peakToNoiseRatio = 0; // computed in single precision
};

// The direct path in one window of a matched filter's output, whose first lag is the
// recording's sample `firstLag`. The peak, the noise floor and their ratio come from the
// correlation magnitudes (reordered here, for the floor's median); the arrival from the
// envelope: the earliest envelope peak that reaches the acceptance threshold in the 22 ms
// before the strongest peak, timed by its leading edge (where the envelope first rises to half
// of that peak) plus `edgeToPeakSamples`, the same edge's distance from a lone clean chirp's
// arrival. None for 32 lags or fewer, a silent window (peak at or below 1e-6) or a peak below
// six times the noise.
std::optional<MatchedPeakResult> locateDirectPath(std::span<float> magnitude, std::span<const float> envelope,
    double sampleRate, std::int64_t firstLag, double edgeToPeakSamples);

// Finds one chirp's direct-path arrival in a recording made at `sampleRate`. Building one costs
// the filter's plans and spectrum and a measurement of the chirp's own leading edge; after that
// it is immutable and serves any thread.
class DirectPathDetector {
public:
    DirectPathDetector(std::span<const float> reference, double sampleRate);

    // Runs the matched filter over the start positions s0 ... s1 (inclusive; clamped to the
    // recording) and locates the direct path in it.
    std::optional<MatchedPeakResult> detect(std::span<const float> recording, std::int64_t s0, std::int64_t s1) const;

    const MatchedFilterCorrelation& filter() const { return filter_; }
    // How far a lone chirp's envelope peak lies after the edge the detector finds, in samples.
    double edgeToPeakSamples() const { return edgeToPeak_; }

private:
    MatchedFilterCorrelation filter_;
    double sampleRate_;
    double edgeToPeak_ = 0;
};

// The lag range [first, first + count) of start positions s0 ... s1 that the recording allows
// for a reference of `referenceLength`; count 0 when none.
struct LagWindow {
    std::int64_t first = 0;
    std::int64_t count = 0;
};
LagWindow clampedLagWindow(std::size_t recordingLength, std::size_t referenceLength, std::int64_t s0, std::int64_t s1);

} // namespace tandrel
