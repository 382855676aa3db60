#pragma once

#include "calibration/AcousticLiquidGlassWaveRingShape.h"

#include <vector>

namespace tandrel {

// A closed polygon as straight quadratic segments (each control point halfway).
inline ContourPath::Contour polygon(std::vector<IntroPoint> corners)
{
    ContourPath::Contour contour { corners.front(), {} };
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const IntroPoint a = corners[k], b = corners[(k + 1) % corners.size()];
        contour.quads.push_back({ { (a.x + b.x) / 2, (a.y + b.y) / 2 }, b });
    }
    return contour;
}

} // namespace tandrel
