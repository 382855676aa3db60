#pragma once

#include <optional>
#include <span>

namespace tandrel {

// What the popover's reveal effect draws with at one instant.
struct PopoverShaderParameters {
    float elapsed = 0;
    float overexposure = 0;
    float warpAmount = 0;
    float chromaAmount = 0;
    float hdrGain = 1;
    float popoverRadius = 20;
    double contentOpacity = 1;
    double snapshotOpacity = 0;
    bool isSettled = true;

    bool operator==(const PopoverShaderParameters&) const = default;
};

// The controller's state that the key frames read.
struct PopoverRevealState {
    bool shaderActive = false;
    double startTime = 0;
    std::optional<double> earlyClickResolveStartTime;
};

// Key frames of the popover reveal at media time `t`. Displays here have no extended dynamic
// range, so hdrGain stays 1.
PopoverShaderParameters popoverParametersAt(const PopoverRevealState& state, double t, float popoverRadius);

// The Reduce Motion veil's opacity at media time `t`.
double reduceMotionVeilOpacityAt(const PopoverRevealState& state, double t);

// The first candidate in [8, 32] points, else 20. Candidates come outermost first: the popover
// frame's radius, its parent's, then the content's own.
float detectPopoverCornerRadius(std::span<const double> candidates);

} // namespace tandrel
