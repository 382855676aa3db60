#pragma once

#include "calibration/PopoverRevealKeyFrames.h"

#include <QImage>

namespace tandrel {

struct IntroSnapshot;

// What the host draws over the live content at one instant of the reveal.
struct IntroHostFrame {
    bool useEffect = false;
    double snapshotOpacity = 0; // drawn only above 0.002
    double veilOpacity = 0; // drawn only above 0.001
    PopoverShaderParameters parameters;
};

// The decision of one frame: the effect needs effects available, a snapshot and an unsettled
// reveal; with Reduce Motion the white veil stands in. The content stays whole under the effect,
// which fades out over it: nothing behind the popover shows through half-faded layers.
IntroHostFrame introHostFrame(bool shaderActive, bool reduceMotion, bool effectsAvailable, bool hasSnapshot,
    const PopoverShaderParameters& parameters, double veil);

// How the effect colours the snapshot. A dark scheme's popover keeps its own colours: a white
// glow washes it out to grey, and split channels fringe its light text.
enum class RevealLook { glowing, schemeColours };

// The snapshot through the reveal's effect, on the CPU: rows shifted 4·warpAmount·sin(2πy/90 +
// 12·elapsed); when glowing also a white Screen blend of 0.6·overexposure and red and blue
// shifted ±3·chromaAmount pixels.
QImage applyRevealEffect(const QImage& snapshot, const PopoverShaderParameters& parameters,
                         RevealLook look = RevealLook::glowing);

QImage toQImage(const IntroSnapshot& snapshot);

} // namespace tandrel
