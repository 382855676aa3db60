/*
 * Prepares the data for a frame of the intro overlay and passes the popover's geometry on to the
 * backdrop. overlayFrameUniforms() derives everything from the times and geometry it is given, and
 * an empty result tells the caller that the overlay has ended. syncBackdropGeometry() changes the
 * shared backdrop state, from which later ring frames are built.
 */
#include "calibration/AcousticOverlayFrame.h"

#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/IntroEasing.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

double overlayEndTime(bool reduceMotion)
{
    return reduceMotion ? 1.18 : 3.22;
}

std::optional<OverlayUniforms> overlayFrameUniforms(double now, double startTime, bool reduceMotion,
    std::optional<double> earlyClickResolveStartTime, const OverlayPopoverGeometry& popover, IntroSize screen,
    double scale)
{
    // A frame time earlier than the start counts as 0.
    const double elapsed = std::max(now - startTime, 0.0);
    if (elapsed > overlayEndTime(reduceMotion))
        return std::nullopt;
    const double k = intro::earlyClickFactor(earlyClickResolveStartTime, now);
    OverlayUniforms u;
    u.screenSize[0] = float(screen.width);
    u.screenSize[1] = float(screen.height);
    u.popoverCenter[0] = float(popover.center.x);
    u.popoverCenter[1] = float(popover.center.y);
    u.popoverHalfSize[0] = float(std::max(popover.halfSize.width, 1.0));
    u.popoverHalfSize[1] = float(std::max(popover.halfSize.height, 1.0));
    u.popoverRadius = float(popover.cornerRadius);
    u.scale = float(scale);
    u.elapsed = float(elapsed);
    // Full strength until 0.4 s, then a fade that ends at 0.85 s. Frames are still produced after
    // that, with intensity 0, until overlayEndTime().
    u.intensity = float((1 - intro::smoothstep((elapsed - 0.4) / 0.45)) * k);
    u.reduceMotion = reduceMotion ? 1.0f : 0.0f;
    return u;
}

void syncBackdropGeometry(AcousticLiquidGlassBackdropState& state, const OverlayPopoverGeometry& popover, IntroSize screen)
{
    // The comparison is with the stored value, so slow drift is not lost: moving in steps of 0.1,
    // the third step reaches 0.3 and is taken over.
    const auto moved = [](double a, double b, double limit) { return std::abs(a - b) > limit; };
    if (moved(state.center.x, popover.center.x, 0.25) || moved(state.center.y, popover.center.y, 0.25)
        || moved(state.halfSize.width, popover.halfSize.width, 0.25)
        || moved(state.halfSize.height, popover.halfSize.height, 0.25)
        || moved(state.cornerRadius, popover.cornerRadius, 0.25)) {
        state.center = popover.center;
        state.halfSize = popover.halfSize;
        state.cornerRadius = popover.cornerRadius;
    }
    if (moved(state.screenSize.width, screen.width, 0.5) || moved(state.screenSize.height, screen.height, 0.5))
        state.screenSize = screen;
}

} // namespace tandrel
