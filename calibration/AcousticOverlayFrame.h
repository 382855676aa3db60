#pragma once

#include "calibration/IntroGeometry.h"

#include <cstdint>
#include <optional>

namespace tandrel {

struct AcousticLiquidGlassBackdropState;

// The 64-byte block a frame of the overlay is drawn from (little-endian floats).
struct OverlayUniforms {
    float screenSize[2] {};
    float popoverCenter[2] {};
    float popoverHalfSize[2] {};
    float popoverRadius = 0;
    float scale = 1;
    float elapsed = 0;
    float intensity = 0;
    float reduceMotion = 0;
    // No extended dynamic range here: both headrooms are 1.
    float currentHeadroom = 1;
    float potentialHeadroom = 1;
    float reserved[2] {};
    std::uint32_t padding = 0;
};
static_assert(sizeof(OverlayUniforms) == 64);

// The popover as the overlay sees it: centre in points from the screen's top-left corner.
struct OverlayPopoverGeometry {
    IntroPoint center;
    IntroSize halfSize { 186, 210 };
    double cornerRadius = 16;
};

// When the overlay stops drawing: 3.22 s, or 1.18 s with Reduce Motion.
double overlayEndTime(bool reduceMotion);

// The uniforms of the frame at media time `now`, or nothing once the overlay's time is over.
std::optional<OverlayUniforms> overlayFrameUniforms(double now, double startTime, bool reduceMotion,
    std::optional<double> earlyClickResolveStartTime, const OverlayPopoverGeometry& popover, IntroSize screen,
    double scale);

// Keeps the backdrop in step with the popover, ignoring float noise: the five geometry values are
// replaced together when one moves by more than 0.25 points, the screen size beyond 0.5.
void syncBackdropGeometry(AcousticLiquidGlassBackdropState& state, const OverlayPopoverGeometry& popover, IntroSize screen);

} // namespace tandrel
