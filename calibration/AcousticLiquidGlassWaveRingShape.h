#pragma once

#include "calibration/IntroGeometry.h"

#include <span>
#include <vector>

namespace tandrel {

// Closed contours of quadratic segments, drawn with the non-zero fill rule.
struct ContourPath {
    struct Quad {
        IntroPoint control;
        IntroPoint end;
    };
    struct Contour {
        IntroPoint start;
        std::vector<Quad> quads; // the last one ends at `start`
    };
    std::vector<Contour> contours;
};

// Appends a smooth closed contour through the midpoints of `points`, each point a control point;
// fewer than three points add nothing.
void appendSmoothClosedContour(ContourPath& path, std::span<const IntroPoint> points);

// One ring band: the area between two warped rounded-rectangle outlines around the popover.
struct AcousticLiquidGlassWaveRingShape {
    struct SkeletonSample {
        double x = 0;
        double y = 0;
        double nx = 0;
        double ny = 0;
    };
    static constexpr int skeletonSampleCount = 176;

    IntroPoint center;
    IntroSize halfSize;
    double cornerRadius = 0;
    IntroSize screenSize;
    double innerOffset = 0;
    double outerOffset = 0;
    double tau = 0;
    double warpAmp = 0;

    // Samples of the core rectangle (half extents ix, iy) with outward normals, clockwise on
    // screen from the top edge's left end: a point ρ along a normal lies on the rounded
    // rectangle of radius ρ.
    static std::vector<SkeletonSample> perimeterSkeleton(double cx, double cy, double ix, double iy);

    // The outer contour, then the inner one reversed; empty when the band is 0.5 or thinner.
    ContourPath path() const;
};

} // namespace tandrel
