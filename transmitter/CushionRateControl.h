#pragma once

#include <cstdint>

namespace tandrel {

// The pace at which a local output reads its ring: faster when the ring holds more than its
// cushion, slower when it holds less, by at most 0.25 %.
//
// It steers by the fill level averaged over about a second of device cycles (two half-second
// stages). Quanta arrive one or two per cycle, so the level at a cycle's start jumps by a quantum
// from one cycle to the next, and where those samples fall against the quanta drifts over a
// second or so; a rate taken from them swings with them. A chirp read even 0.01 % off pace is
// timed a few hundredths of a millisecond off by the calibration's analysis, and further at the
// limit. So near the cushion (within 32 frames, what is left of that drift after the average)
// the correction is a tenth of its full slope of 0.000015 per frame; further off, a jump is won
// back at the full slope.
//
// A plain value without a lock of its own: its session calls it under its `lock`.
class CushionRateControl {
public:
    static constexpr double kGainPerFrame = 0.000015;
    static constexpr double kNearGainPerFrame = 0.0000015;
    static constexpr double kNearFrames = 32;
    static constexpr double kMaxDeviation = 0.0025;
    static constexpr double kAveragingFrames = 22050; // each stage: 0.5 s at 44.1 kHz

    // Starts the average afresh at this fill level: the ring has just primed, or a latency trim
    // or a full ring has cut it back, which the average would otherwise take seconds to see.
    void restart(int fillFrames);
    // The read ratio for a cycle of `cycleFrames` ring frames that starts at `fillFrames`.
    double nextCycleRatio(int fillFrames, int cushionFrames, std::uint32_t cycleFrames);

private:
    double smoothedFillFrames_ = 0; // the first stage
    double averageFillFrames_ = 0; // the second, which steers
};

} // namespace tandrel
