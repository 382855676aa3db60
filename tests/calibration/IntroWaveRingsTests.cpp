/*
 * Checks the glass wave rings from timing to outline. buildRings turns a backdrop state and the
 * seconds elapsed since its start into ring specs, and ringsToDraw does so for an absolute time,
 * returning none when the state rules out drawing. The shape then takes a ring's inner and outer
 * offsets and makes two closed contours: a skeleton of points with normals is pushed outwards by
 * an offset, optionally warped, and smoothed into quadratic curves.
 */
#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticLiquidGlassWaveRingShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tandrel {
namespace {

using Shape = AcousticLiquidGlassWaveRingShape;

// The half height is 230, so a centre at topGap + 230 puts the popover's upper edge topGap below
// the top of the screen. With a gap of 40 that edge is the nearest, as 240 points remain on the
// right and 580 below.
AcousticLiquidGlassBackdropState popoverBelowTop(double topGap)
{
    AcousticLiquidGlassBackdropState state;
    state.screenSize = { 1920, 1080 };
    state.halfSize = { 180, 230 };
    state.center = { 1500, topGap + 230 };
    state.cornerRadius = 12;
    state.isActive = true;
    state.startTime = 10;
    return state;
}

// Returns a copy of the ring with this id, or nothing when the train doesn't hold it at that
// moment.
std::optional<RingSpec> ring(const std::vector<RingSpec>& rings, int id)
{
    const auto it = std::ranges::find(rings, id, &RingSpec::id);
    return it == rings.end() ? std::nullopt : std::optional(*it);
}

TEST(WaveRings, NoRingAtTheClimaxItself)
{
    // The climax is at 0.4 s, and a ring needs some time after it to grow.
    EXPECT_TRUE(buildRings(popoverBelowTop(40), 0.4, 1).empty());
    EXPECT_TRUE(buildRings(popoverBelowTop(40), 0.38, 1).empty());
    EXPECT_FALSE(buildRings(popoverBelowTop(40), 0.45, 1).empty());
}

TEST(WaveRings, TopReflectionAppearsPastTheGapAndFadesInOver22Points)
{
    const auto state = popoverBelowTop(40);
    bool seen = false;
    // The steps are fine so that the first frame holding the reflection falls close to its
    // appearance, where its opacity must still be small.
    for (double a = 0.4; a < 0.8; a += 0.0005) {
        const auto rings = buildRings(state, a, 1);
        const auto lead = ring(rings, 0);
        const auto top = ring(rings, 10);
        if (!top)
            continue;
        ASSERT_TRUE(lead);
        EXPECT_GT(top->outer, 42.5);
        // The popover's centre is at y = 40 + 230 = 270; mirrored in the screen's top edge, y = 0,
        // it lands at −270, so the reflection spreads from a mirror image of the popover.
        EXPECT_EQ(top->center, (IntroPoint { 1500, -270 }));
        EXPECT_DOUBLE_EQ(top->warpAmp, 0.75 * lead->warpAmp);
        // Relative to the lead ring (0.98·f once grown), the reflection weighs 0.85·f faded in.
        const double ratio = top->opacity / lead->opacity;
        if (top->outer >= 62.5) {
            EXPECT_NEAR(ratio, 0.85 / 0.98, 1e-9);
        } else if (!seen) {
            EXPECT_LT(ratio, 0.1);
        }
        // From here on the near-zero opacity check no longer applies; between the first frame and
        // 62.5 the ratio is left unchecked.
        seen = true;
    }
    // Without this the loop would pass even if ring 10 never appeared.
    EXPECT_TRUE(seen);
}

TEST(WaveRings, TrainOrderAndLimits)
{
    const auto rings = buildRings(popoverBelowTop(40), 2.0, 1);
    ASSERT_FALSE(rings.empty());
    EXPECT_LE(rings.size(), 14u);
    EXPECT_TRUE(std::ranges::is_sorted(rings, {}, &RingSpec::id));
    for (const auto& r : rings) {
        EXPECT_LT(r.inner + 2.5, r.outer);
        EXPECT_GT(r.opacity, 0.015);
        EXPECT_LE(r.opacity, 1.0);
        // tau counts from the climax, not from the start: 2.0 − 0.4 = 1.6, the same for each ring.
        EXPECT_DOUBLE_EQ(r.tau, 1.6);
    }
}

TEST(WaveRings, DrawGates)
{
    auto state = popoverBelowTop(40);
    // The state starts at 10, so 10.6 is 0.6 s in. It is the moment that draws rings, and the
    // later checks reuse it with one condition changed at a time.
    EXPECT_FALSE(ringsToDraw(state, 10.6).empty());
    EXPECT_TRUE(ringsToDraw(state, 10.38).empty());
    EXPECT_TRUE(ringsToDraw(state, 13.3).empty());

    state.earlyClickResolveStartTime = 10.5;
    EXPECT_FALSE(ringsToDraw(state, 10.55).empty());
    EXPECT_TRUE(ringsToDraw(state, 10.65).empty());
    // Each change is undone before the next, so that an empty result has a single cause.
    state.earlyClickResolveStartTime.reset();

    state.isActive = false;
    EXPECT_TRUE(ringsToDraw(state, 10.6).empty());
    state.isActive = true;
    state.reduceMotion = true;
    EXPECT_TRUE(ringsToDraw(state, 10.6).empty());
    state.reduceMotion = false;
    state.screenSize = { 10, 1080 };
    EXPECT_TRUE(ringsToDraw(state, 10.6).empty());
}

TEST(WaveRingShape, SkeletonTracesRoundedRectanglesClockwise)
{
    const double cx = 300, cy = 200, ix = 100, iy = 60, rho = 14;
    // The skeleton is the sharp-cornered core rectangle; the rounding comes from the normals,
    // which makes the corner radius equal to the offset rho.
    const auto samples = Shape::perimeterSkeleton(cx, cy, ix, iy);
    ASSERT_EQ(samples.size(), 176u);
    EXPECT_DOUBLE_EQ(samples[0].x, cx - ix);
    EXPECT_DOUBLE_EQ(samples[0].y, cy - iy);
    double area = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const auto& s = samples[k];
        EXPECT_NEAR(std::hypot(s.nx, s.ny), 1.0, 1e-12);
        // Distance of the offset point from the rounded rectangle's outline.
        const double px = std::abs(s.x + s.nx * rho - cx) - ix;
        const double py = std::abs(s.y + s.ny * rho - cy) - iy;
        // Signed distance to the core rectangle, negative inside. A point above the middle of the
        // top side at (300, 126) has px = −100 and py = 74 − 60 = 14, giving 14 = rho.
        const double outside = std::hypot(std::max(px, 0.0), std::max(py, 0.0)) + std::min(std::max(px, py), 0.0);
        EXPECT_NEAR(outside, rho, 1e-9) << k;
        const auto& n = samples[(k + 1) % samples.size()];
        // The shoelace sum over the closed loop, twice the signed area; only its sign matters
        // here.
        area += (s.x + s.nx * rho) * (n.y + n.ny * rho) - (n.x + n.nx * rho) * (s.y + s.ny * rho);
    }
    EXPECT_GT(area, 0); // clockwise with y down
}

TEST(WaveRingShape, SmoothContourThroughMidpoints)
{
    ContourPath path;
    const std::vector<IntroPoint> two { { 0, 0 }, { 1, 1 } };
    // Two points enclose no area, so nothing is added to the path.
    appendSmoothClosedContour(path, two);
    EXPECT_TRUE(path.contours.empty());

    const std::vector<IntroPoint> square { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } };
    appendSmoothClosedContour(path, square);
    ASSERT_EQ(path.contours.size(), 1u);
    const auto& c = path.contours[0];
    // The given points serve as controls and the curves join at the midpoints between them, which
    // keeps the tangent continuous. The start is thus the midpoint of the last point (0, 10) and
    // the first (0, 0).
    EXPECT_EQ(c.start, (IntroPoint { 0, 5 }));
    ASSERT_EQ(c.quads.size(), 4u);
    EXPECT_EQ(c.quads[0].control, (IntroPoint { 0, 0 }));
    EXPECT_EQ(c.quads[0].end, (IntroPoint { 5, 0 }));
    EXPECT_EQ(c.quads[3].control, (IntroPoint { 0, 10 }));
    EXPECT_EQ(c.quads[3].end, c.start);
}

Shape bandShape(double inner, double outer, double radius, double warp)
{
    Shape shape;
    shape.center = { 960, 540 };
    shape.halfSize = { 180, 230 };
    shape.cornerRadius = radius;
    shape.screenSize = { 1920, 1080 };
    shape.innerOffset = inner;
    shape.outerOffset = outer;
    shape.tau = 0.8;
    shape.warpAmp = warp;
    return shape;
}

TEST(WaveRingShape, ThinBandIsEmpty)
{
    // A width of 0.5 draws nothing; 0.6 is enough for both contours.
    EXPECT_TRUE(bandShape(40, 40.5, 12, 0).path().contours.empty());
    EXPECT_EQ(bandShape(40, 40.6, 12, 0).path().contours.size(), 2u);
}

TEST(WaveRingShape, UnwarpedBandFollowsTheOutlineWithSmallRadiusRaisedToSix)
{
    // Quad k has skeleton sample k as its control, which lets a sample be looked up by index. The
    // expected distances are 6 + 50 = 56 outside and 6 + 20 = 26 inside.
    const auto path = bandShape(20, 50, 2, 0).path();
    ASSERT_EQ(path.contours.size(), 2u);
    // The top-right corner's middle sample (index 28 + 8) lies R + offset from the core corner,
    // with R = 6 although 2 was asked.
    const IntroPoint core { 960 + 180 - 6, 540 - 230 + 6 };
    const auto& outerControl = path.contours[0].quads[36].control;
    EXPECT_NEAR(std::hypot(outerControl.x - core.x, outerControl.y - core.y), 56, 1e-9);
    // The inner contour runs backwards: sample 36 is at 175 − 36.
    const auto& innerControl = path.contours[1].quads[175 - 36].control;
    EXPECT_NEAR(std::hypot(innerControl.x - core.x, innerControl.y - core.y), 26, 1e-9);
}

TEST(WaveRingShape, WarpMovesPointsByAtMostItsAmplitude)
{
    const auto flat = bandShape(60, 100, 12, 0).path();
    const auto warped = bandShape(60, 100, 12, 40).path();
    double largest = 0;
    for (std::size_t c = 0; c < 2; ++c) {
        // Both shapes share one skeleton, so equal indices are the same sample with and without
        // warp.
        for (std::size_t k = 0; k < 176; ++k) {
            const auto& a = flat.contours[c].quads[k].control;
            const auto& b = warped.contours[c].quads[k].control;
            largest = std::max(largest, std::hypot(a.x - b.x, a.y - b.y));
        }
    }
    // The lower bound proves that the warp acts at all; an unwarped path would satisfy the upper
    // one.
    EXPECT_GT(largest, 1.0);
    EXPECT_LE(largest, 40.0);
}

} // namespace
} // namespace tandrel
