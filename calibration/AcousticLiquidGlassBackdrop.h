#pragma once

#include "calibration/IntroGeometry.h"

#include <optional>
#include <vector>

namespace tandrel {

// Shared by the controller, the overlay and the backdrop of one run. Main thread only: the overlay
// writes the geometry while drawing, the backdrop reads it on the next frame.
struct AcousticLiquidGlassBackdropState {
    double startTime = 0;
    bool reduceMotion = false;
    IntroSize screenSize;
    IntroPoint center;
    IntroSize halfSize { 186, 210 };
    double cornerRadius = 16;
    std::optional<double> earlyClickResolveStartTime;
    bool isActive = false;
};

// One ring band of a frame: offsets beyond the popover outline around `center`.
struct RingSpec {
    int id = 0;
    IntroPoint center;
    double inner = 0;
    double outer = 0;
    double tau = 0;
    double warpAmp = 0;
    double opacity = 0;
};

// The ring train at `elapsed` seconds since the start, scaled by the early-click factor.
std::vector<RingSpec> buildRings(const AcousticLiquidGlassBackdropState& state, double elapsed, double clickFactor);

// The rings to draw at media time `now`: none before 0.39 s, after 3.22 s, with Reduce Motion,
// while inactive, once an early click has faded, or on a screen of 10 points or less.
std::vector<RingSpec> ringsToDraw(const AcousticLiquidGlassBackdropState& state, double now);

} // namespace tandrel
