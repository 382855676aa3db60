#pragma once

#include "ui/kit/FrameClock.h"

#include <optional>

namespace tandrel {

// The level a meter shows: a fast attack (0.018 s) and a slower release (0.095 s) towards the
// level read each frame, 0 exactly once it is quiet, and the width of its fill. Plain values.
struct LevelMeterSmoother {
    static constexpr double kAttackSeconds = 0.018;
    static constexpr double kReleaseSeconds = 0.095;
    static constexpr float kQuiet = 0.004f;      // below: snapped to 0; an inactive meter stops
    static constexpr double kHiddenLevel = 0.005; // at or below: no fill
    static constexpr double kWidthTolerance = 0.05;

    float smoothedLevel = 0;

    // The frame's duration, clamped to 1/240 s ... 0.05 s.
    static double frameInterval(const FrameTime& frame);
    // One frame towards `target` (clamped to 0...1; NaN reads as 0).
    void step(float target, double dt);
    // An inactive meter whose level has decayed this far stops (and shows 0).
    bool hasDecayed() const { return smoothedLevel <= kQuiet; }

    // The fill's width in a bar of `width` × `height`, never narrower than the bar is high (a
    // round cap); none when the fill is hidden.
    static std::optional<double> fillWidth(float level, double width, double height);
};

} // namespace tandrel
