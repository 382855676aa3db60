/*
 * Turns the ring's fill level into a read ratio by smoothing it twice and applying a two-slope,
 * clamped correction to the distance from the cushion.
 */
#include "transmitter/CushionRateControl.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

void CushionRateControl::restart(int fillFrames)
{
    smoothedFillFrames_ = fillFrames;
    averageFillFrames_ = fillFrames;
}

double CushionRateControl::nextCycleRatio(int fillFrames, int cushionFrames, std::uint32_t cycleFrames)
{
    // First-order stages whose time constant is in frames, whatever the device's cycle.
    const double weight = double(cycleFrames) / (double(cycleFrames) + kAveragingFrames);
    smoothedFillFrames_ += (double(fillFrames) - smoothedFillFrames_) * weight;
    averageFillFrames_ += (smoothedFillFrames_ - averageFillFrames_) * weight;

    const double offCushion = averageFillFrames_ - double(cushionFrames);
    const double near = std::clamp(offCushion, -kNearFrames, kNearFrames);
    // At 100 frames above the cushion, the first 32 add 0.000048 and the other 68 add 0.00102,
    // giving a ratio of 1.001068.
    const double correction = near * kNearGainPerFrame + (offCushion - near) * kGainPerFrame;
    return 1.0 + std::clamp(correction, -kMaxDeviation, kMaxDeviation);
}

} // namespace tandrel
