/*
 * Moves a level towards its target by an exponential step per frame and turns the result into a
 * bar width.
 */
#include "ui/kit/LevelMeterSmoother.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

double LevelMeterSmoother::frameInterval(const FrameTime& frame)
{
    const double dt = frame.targetTimestamp - frame.timestamp;
    return std::isnan(dt) ? 1.0 / 240 : std::clamp(dt, 1.0 / 240, 0.05);
}

void LevelMeterSmoother::step(float target, double dt)
{
    target = std::isnan(target) ? 0.0f : std::clamp(target, 0.0f, 1.0f);
    const double tau = target >= smoothedLevel ? kAttackSeconds : kReleaseSeconds;
    // The exponential makes the pace independent of the frame rate: a rise covers about 63% of the
    // gap in 0.018 s, however many frames divide that time.
    smoothedLevel += float((target - smoothedLevel) * (1 - std::exp(-dt / tau)));
    if (smoothedLevel < kQuiet && target <= 0.001f)
        smoothedLevel = 0;
}

std::optional<double> LevelMeterSmoother::fillWidth(float level, double width, double height)
{
    // Written as negated comparisons so that NaN also counts as hidden.
    if (!(level > kHiddenLevel) || !(width > 0) || !(height > 0))
        return std::nullopt;
    return std::min(width, std::max(height, width * std::min(double(level), 1.0)));
}

} // namespace tandrel
