/*
 * Builds the outline of one wavy ring band as two closed contours of quadratic curves. path()
 * samples the popover's core rectangle, pushes each sample out along its normal to the inner and
 * outer distances, and lets Warp shift those distances with travelling sines. The two point lists
 * then go through appendSmoothClosedContour(). Sample order matters throughout, because
 * neighbouring samples become neighbouring control points.
 */
#include "calibration/AcousticLiquidGlassWaveRingShape.h"

#include "calibration/IntroEasing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tandrel {

using intro::smoothstep;

namespace {

// sin for the warp's phases (a few hundred radians at most) within 1e-11 of std::sin at a
// fraction of its cost: a frame's rings take tens of thousands, the better part of building them.
double warpSin(double x)
{
    constexpr double pi = std::numbers::pi;
    const double turns = x / (2 * pi);
    // Adding or subtracting 0.5 before the truncating cast rounds to the nearest whole turn. For x
    // = 10, turns is 1.59, so two turns come off and r = -2.566; the fold below makes that -0.575,
    // which has the same sine.
    double r = x - 2 * pi * double(std::int64_t(turns + (turns >= 0 ? 0.5 : -0.5))); // in [-π, π]
    if (r > pi / 2)
        r = pi - r;
    else if (r < -pi / 2)
        r = -pi - r;
    // The Taylor series to r¹⁵ on [-π/2, π/2], by Horner's rule.
    constexpr std::array coefficients { -1.0 / 1307674368000, 1.0 / 6227020800, -1.0 / 39916800, 1.0 / 362880,
        -1.0 / 5040, 1.0 / 120, -1.0 / 6, 1.0 };
    const double r2 = r * r;
    double sum = 0;
    for (const double c : coefficients)
        sum = sum * r2 + c;
    return r * sum;
}

double warpCos(double x)
{
    return warpSin(x + std::numbers::pi / 2);
}

IntroPoint midpoint(IntroPoint a, IntroPoint b)
{
    return { (a.x + b.x) / 2, (a.y + b.y) / 2 };
}

// The travelling-sine warp of one shape.
struct Warp {
    // The outline's corner radius; rho minus this is the distance beyond the popover.
    double radius;
    double screenW;
    double screenH;
    double tau;
    double amplitude;
    double envelope; // rises over the first 0.26 s after the climax

    IntroPoint at(double X, double Y, double rho) const
    {
        // d is the distance to the nearest screen edge, 0 outside the screen. The warp dies out
        // there and also close to the popover, so the bands stay calm at both borders.
        const double d = std::max(0.0, std::min({ X, Y, screenW - X, screenH - Y }));
        const double o = std::max(rho - radius, 0.0);
        const double s = amplitude * smoothstep((o - 2) / 50) * smoothstep(d / 58) * envelope;
        // Skips six sine evaluations where the shift would be invisible.
        if (s <= 0.01)
            return {};
        const double t = tau;
        // The weights 0.16, 0.34 and 0.5 add up to 1, so neither component of the shift exceeds s.
        const double px = 0.16 * warpSin(0.029 * X - 0.023 * Y + 8.6 * t) + 0.34 * warpSin(0.0168 * (X - 0.85 * Y) + 6.6 * t)
            + 0.5 * warpSin(0.0078 * X + 0.0058 * Y - 4.3 * t);
        const double py = 0.16 * warpCos(0.027 * Y + 0.021 * X - 7.8 * t) + 0.5 * warpCos(0.0086 * Y - 0.0052 * X + 3.5 * t)
            + 0.34 * warpCos(0.0156 * (Y + 0.8 * X) - 5.8 * t);
        return { s * px, s * py };
    }

    // The distance along the sample's normal after two passes of moving against the warp.
    double refine(const AcousticLiquidGlassWaveRingShape::SkeletonSample& p, double rho0) const
    {
        double rho = rho0;
        for (int pass = 0; pass < 2; ++pass) {
            const IntroPoint w = at(p.x + p.nx * rho, p.y + p.ny * rho, rho);
            // Subtract from rho0, not from the last rho, or the two passes would add up. With rho0
            // = 100 and a first shift of 6 along the normal, rho is 94; if the shift there is 5.5,
            // the result is 94.5.
            rho = rho0 - (p.nx * w.x + p.ny * w.y);
        }
        return rho;
    }
};

} // namespace

void appendSmoothClosedContour(ContourPath& path, std::span<const IntroPoint> points)
{
    const std::size_t n = points.size();
    if (n < 3)
        return;
    ContourPath::Contour contour;
    // Neighbouring curves meet at a midpoint on the line between their control points, so they
    // share a tangent and leave no corner. The last index wraps to point 0 and closes the contour
    // exactly here.
    contour.start = midpoint(points[n - 1], points[0]);
    contour.quads.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        contour.quads.push_back({ points[k], midpoint(points[k], points[(k + 1) % n]) });
    path.contours.push_back(std::move(contour));
}

std::vector<AcousticLiquidGlassWaveRingShape::SkeletonSample> AcousticLiquidGlassWaveRingShape::perimeterSkeleton(
    double cx, double cy, double ix, double iy)
{
    std::vector<SkeletonSample> samples;
    samples.reserve(skeletonSampleCount);
    constexpr double quarter = std::numbers::pi / 2;
    // An edge stops one step short of its end; the following corner starts at that point with the
    // same normal. Four edges of 28 and four corners of 16 make the 176 samples.
    auto edge = [&](double x0, double y0, double dx, double dy, double nx, double ny) {
        for (int j = 0; j < 28; ++j)
            samples.push_back({ x0 + dx * j / 28, y0 + dy * j / 28, nx, ny });
    };
    // The 16 samples share one position and differ in their normals, which fan out over a quarter
    // turn.
    auto corner = [&](double x, double y, double theta0) {
        for (int r = 0; r < 16; ++r) {
            const double theta = theta0 + (r / 16.0) * quarter;
            samples.push_back({ x, y, std::cos(theta), std::sin(theta) });
        }
    };
    edge(cx - ix, cy - iy, 2 * ix, 0, 0, -1);
    corner(cx + ix, cy - iy, -quarter);
    edge(cx + ix, cy - iy, 0, 2 * iy, 1, 0);
    corner(cx + ix, cy + iy, 0);
    edge(cx + ix, cy + iy, -2 * ix, 0, 0, 1);
    corner(cx - ix, cy + iy, quarter);
    edge(cx - ix, cy + iy, 0, -2 * iy, -1, 0);
    corner(cx - ix, cy - iy, 2 * quarter);
    return samples;
}

ContourPath AcousticLiquidGlassWaveRingShape::path() const
{
    ContourPath path;
    if (outerOffset <= innerOffset + 0.5)
        return path;
    const double hw = halfSize.width;
    const double hh = halfSize.height;
    // Capping the radius at the half extents keeps the core rectangle from turning inside out. For
    // half extents 186 and 210 and radius 16 the core is 170 by 194.
    const double R = std::min({ std::max(cornerRadius, 6.0), hw, hh });
    const double i = std::max(innerOffset, 0.0);
    const auto skeleton = perimeterSkeleton(center.x, center.y, std::max(hw - R, 0.0), std::max(hh - R, 0.0));
    const Warp warp { R, std::max(screenSize.width, 1.0), std::max(screenSize.height, 1.0), tau, warpAmp,
        0.45 + 0.55 * smoothstep(tau / 0.26) };

    std::vector<IntroPoint> outer;
    std::vector<IntroPoint> inner;
    outer.reserve(skeleton.size());
    inner.reserve(skeleton.size());
    for (const SkeletonSample& p : skeleton) {
        // Warping may not pull the outer edge closer than 1 beyond the popover outline.
        const double outerRadius = std::max(warp.refine(p, R + outerOffset), R + 1);
        const double innerDistance = i > 1 ? warp.refine(p, R + i) : R + i;
        // The inner edge stays 2 inside the outer one unless the 0.98 R floor is larger: R = 16
        // and outerRadius = 17 give 15.68, not 15.
        const double innerRadius = std::max(0.98 * R, std::min(innerDistance, outerRadius - 2));
        outer.push_back({ p.x + p.nx * outerRadius, p.y + p.ny * outerRadius });
        inner.push_back({ p.x + p.nx * innerRadius, p.y + p.ny * innerRadius });
    }
    // Opposite directions cancel under the non-zero rule and leave a hole; with equal directions
    // the whole interior would be filled.
    std::reverse(inner.begin(), inner.end());
    appendSmoothClosedContour(path, outer);
    appendSmoothClosedContour(path, inner);
    return path;
}

} // namespace tandrel
