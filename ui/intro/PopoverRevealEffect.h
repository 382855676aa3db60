#pragma once

#include "calibration/PopoverRevealKeyFrames.h"

#include <QImage>

namespace tandrel {

struct IntroSnapshot;

// What the host draws over the live content at one instant of the reveal.
struct IntroHostFrame {
    double contentOpacity = 1;
    bool useEffect = false;
    double snapshotOpacity = 0; // drawn only above 0.002
    double veilOpacity = 0; // drawn only above 0.001
    PopoverShaderParameters parameters;
};

// The decision of one frame: the effect needs effects available, a snapshot and an unsettled
// reveal; with Reduce Motion the white veil stands in.
IntroHostFrame introHostFrame(bool shaderActive, bool reduceMotion, bool effectsAvailable, bool hasSnapshot,
    const PopoverShaderParameters& parameters, double veil);

// The snapshot through the reveal's effect, on the CPU: a white Screen blend of 0.6·overexposure,
// red and blue shifted ±3·chromaAmount pixels, rows shifted 4·warpAmount·sin(2πy/90 + 12·elapsed).
QImage applyRevealEffect(const QImage& snapshot, const PopoverShaderParameters& parameters);

QImage toQImage(const IntroSnapshot& snapshot);

} // namespace tandrel
