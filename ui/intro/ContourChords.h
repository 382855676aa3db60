#pragma once

#include "calibration/AcousticLiquidGlassWaveRingShape.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

// Calls `chord(x0, y0, x1, y1)` for the straight pieces of each contour of `path`, in pixels at
// `scale` pixels per point, each quadratic cut into as few chords as keep within `flatness`
// pixels of it.
template <class Chord> void forEachChord(const ContourPath& path, double scale, double flatness, Chord&& chord)
{
    for (const auto& contour : path.contours) {
        double x = contour.start.x * scale;
        double y = contour.start.y * scale;
        for (const auto& quad : contour.quads) {
            const double cx = quad.control.x * scale, cy = quad.control.y * scale;
            const double ex = quad.end.x * scale, ey = quad.end.y * scale;
            // A quadratic strays at most |p0 − 2c + p1| / 4 from its chord, and n chords cut that by n².
            const double bendX = x - 2 * cx + ex, bendY = y - 2 * cy + ey;
            const double stray = std::sqrt(bendX * bendX + bendY * bendY) / 4;
            const int pieces = std::max(1, int(std::ceil(std::sqrt(stray / flatness))));
            double px = x, py = y;
            for (int i = 1; i <= pieces; ++i) {
                const double t = double(i) / pieces, s = 1 - t;
                const double qx = s * s * x + 2 * s * t * cx + t * t * ex;
                const double qy = s * s * y + 2 * s * t * cy + t * t * ey;
                chord(px, py, qx, qy);
                px = qx;
                py = qy;
            }
            x = ex;
            y = ey;
        }
    }
}

} // namespace tandrel
