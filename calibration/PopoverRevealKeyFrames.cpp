/*
 * Computes, from the controller's state and a time alone, what the popover reveal draws at that
 * instant. Nothing is kept between calls, so the same inputs give the same frame, and an early
 * click only scales the running effect down and brings the content forward.
 */
#include "calibration/PopoverRevealKeyFrames.h"

#include "calibration/IntroEasing.h"

#include <algorithm>

namespace tandrel {

using intro::fade;
using intro::smoothstep;

namespace {

constexpr double revealEnd = 0.85;

PopoverShaderParameters settled(double elapsed, float radius)
{
    PopoverShaderParameters p;
    p.elapsed = float(elapsed);
    p.popoverRadius = radius;
    return p;
}

} // namespace

PopoverShaderParameters popoverParametersAt(const PopoverRevealState& state, double t, float popoverRadius)
{
    if (!state.shaderActive)
        return settled(revealEnd, popoverRadius);
    const double c = std::max(t - state.startTime, 0.0);
    const double k = intro::earlyClickFactor(state.earlyClickResolveStartTime, t);
    // The reveal is over when its time has run out or when an early click has damped the effects
    // to almost nothing.
    if (c >= revealEnd || (state.earlyClickResolveStartTime && k <= 0.001))
        return settled(c, popoverRadius);

    // The ramp completes at 0.36, before the effects start to fade at 0.4. Overexposure thus grows
    // from 0.74 to 1 and then falls.
    const double a = smoothstep(c / 0.36);
    PopoverShaderParameters p;
    p.elapsed = float(c);
    p.overexposure = float((0.74 + 0.26 * a) * (1 - fade(c, 0.4, 0.84)) * k);
    p.warpAmount = float((0.68 + 0.32 * a) * (1 - fade(c, 0.4, 0.58)) * k);
    p.chromaAmount = float((0.68 + 0.32 * a) * (1 - fade(c, 0.4, 0.6)) * k);
    p.hdrGain = 1;
    p.popoverRadius = popoverRadius;
    // Whichever is further along, the timeline or the early click, decides how visible the content
    // is.
    p.contentOpacity = std::max(fade(c, 0.54, 0.68), fade(1 - k, 0.1, 0.75));
    p.snapshotOpacity = std::min(1 - fade(c, 0.56, 0.70), 1 - fade(1 - k, 0.2, 0.95));
    p.isSettled = false;
    return p;
}

double reduceMotionVeilOpacityAt(const PopoverRevealState& state, double t)
{
    if (!state.shaderActive)
        return 0;
    const double c = std::max(t - state.startTime, 0.0);
    const double k = intro::earlyClickFactor(state.earlyClickResolveStartTime, t);
    return 0.48 * (1 - fade(c, 0.05, 0.62)) * k;
}

float detectPopoverCornerRadius(std::span<const double> candidates)
{
    for (double r : candidates) {
        if (r >= 8 && r <= 32)
            return float(r);
    }
    return 20;
}

} // namespace tandrel
