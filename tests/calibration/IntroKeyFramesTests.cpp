/*
 * Samples the popover's reveal animation, its reduced-motion veil and the overlay's uniforms at
 * chosen moments, and checks the corner radius choice and the backdrop's geometry update. The
 * reveal state holds an active flag, the start time and an optional early-click time, while the
 * sampling functions take an absolute clock time, so a test picks a moment by adding elapsed
 * seconds to the shared start. syncBackdropGeometry works differently: it changes the state passed
 * to it, so the second call in its test builds on the first.
 */
#include "calibration/AcousticLiquidGlassBackdrop.h"
#include "calibration/AcousticOverlayFrame.h"
#include "calibration/PopoverRevealKeyFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

// With an origin away from zero, a function that failed to subtract it would see 100.2 instead of
// 0.2 and take the reveal for finished.
constexpr double start = 100.0;

TEST(PopoverRevealKeyFrames, InactiveOrPastTheRevealIsSettled)
{
    // An active reveal is still running at 0.2 s; the inactive state reports the end of the curve
    // instead, with elapsed at 0.85.
    const auto inactive = popoverParametersAt({ false, start, {} }, start + 0.2, 14);
    EXPECT_TRUE(inactive.isSettled);
    EXPECT_FLOAT_EQ(inactive.elapsed, 0.85f);
    EXPECT_EQ(inactive.contentOpacity, 1.0);
    EXPECT_EQ(inactive.snapshotOpacity, 0.0);
    EXPECT_FLOAT_EQ(inactive.popoverRadius, 14);

    // Past the end, elapsed is the real 0.9, not held at 0.85.
    const auto late = popoverParametersAt({ true, start, {} }, start + 0.9, 14);
    EXPECT_TRUE(late.isSettled);
    EXPECT_FLOAT_EQ(late.elapsed, 0.9f);
    EXPECT_FLOAT_EQ(late.overexposure, 0);
}

TEST(PopoverRevealKeyFrames, RevealCurveCrossFadesSnapshotToContent)
{
    const PopoverRevealState state { true, start, {} };
    const auto early = popoverParametersAt(state, start + 0.2, 20);
    EXPECT_FALSE(early.isSettled);
    // S is the smoothstep t²(3 − 2t): at t = 0.556 it gives 0.583, and 0.74 + 0.26 · 0.583 =
    // 0.8916.
    EXPECT_NEAR(early.overexposure, 0.8916, 1e-3); // 0.74 + 0.26·S(0.2/0.36)
    EXPECT_EQ(early.contentOpacity, 0.0);
    EXPECT_EQ(early.snapshotOpacity, 1.0);
    EXPECT_FLOAT_EQ(early.hdrGain, 1);

    const auto afterClimax = popoverParametersAt(state, start + 0.6, 20);
    EXPECT_FLOAT_EQ(afterClimax.warpAmount, 0); // gone by 0.58
    EXPECT_FLOAT_EQ(afterClimax.chromaAmount, 0); // gone by 0.6
    EXPECT_GT(afterClimax.overexposure, 0);
    EXPECT_GT(afterClimax.contentOpacity, 0.2);
    EXPECT_LT(afterClimax.snapshotOpacity, 0.9);

    const auto crossed = popoverParametersAt(state, start + 0.7, 20);
    EXPECT_EQ(crossed.contentOpacity, 1.0);
    EXPECT_EQ(crossed.snapshotOpacity, 0.0);
}

TEST(PopoverRevealKeyFrames, EarlyClickFadesOutAndSettles)
{
    const PopoverRevealState state { true, start, start + 0.3 };
    // The click's fade lasts 0.15 s, so a click at 0.3 is half resolved at 0.375 and settled at
    // 0.45, well before the normal end.
    const auto halfway = popoverParametersAt(state, start + 0.375, 20);
    EXPECT_FALSE(halfway.isSettled);
    EXPECT_NEAR(halfway.contentOpacity, 0.67, 0.01);
    // The click scales the curve rather than replacing it: the reference is the same moment
    // without a click, halved.
    EXPECT_NEAR(halfway.overexposure, 0.5 * popoverParametersAt({ true, start, {} }, start + 0.375, 20).overexposure, 1e-4);

    EXPECT_TRUE(popoverParametersAt(state, start + 0.45, 20).isSettled);
}

TEST(PopoverRevealKeyFrames, ReduceMotionVeil)
{
    const PopoverRevealState state { true, start, {} };
    EXPECT_DOUBLE_EQ(reduceMotionVeilOpacityAt(state, start), 0.48);
    EXPECT_DOUBLE_EQ(reduceMotionVeilOpacityAt(state, start + 0.05), 0.48);
    EXPECT_GT(reduceMotionVeilOpacityAt(state, start + 0.3), 0.0);
    EXPECT_LT(reduceMotionVeilOpacityAt(state, start + 0.3), 0.48);
    EXPECT_DOUBLE_EQ(reduceMotionVeilOpacityAt(state, start + 0.62), 0.0);
    EXPECT_DOUBLE_EQ(reduceMotionVeilOpacityAt({ false, start, {} }, start), 0.0);
    EXPECT_DOUBLE_EQ(reduceMotionVeilOpacityAt({ true, start, start }, start + 0.15), 0.0);
}

TEST(PopoverRevealKeyFrames, CornerRadiusTakesTheFirstPlausibleCandidate)
{
    struct Case {
        std::vector<double> candidates;
        float expected;
    };
    // 8 and 32 are still accepted while 6 and 40 are not, and 20 is the fallback. Order decides,
    // not size: 16 wins over the smaller 10 behind it.
    const std::vector<Case> cases {
        { {}, 20 },
        { { 6 }, 20 },
        { { 40 }, 20 },
        { { 8 }, 8 },
        { { 32 }, 32 },
        { { 0, 40, 12 }, 12 },
        { { 16, 10 }, 16 },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(detectPopoverCornerRadius(c.candidates), c.expected) << testing::PrintToString(c.candidates);
}

TEST(AcousticOverlayFrame, IntensityFollowsTheClimaxAndStopsAtTheEnd)
{
    const OverlayPopoverGeometry popover { { 1700, 260 }, { 180, 230 }, 12 };
    const IntroSize screen { 1920, 1080 };
    const auto at = [&](double elapsed, bool reduceMotion, std::optional<double> click = {}) {
        return overlayFrameUniforms(start + elapsed, start, reduceMotion, click, popover, screen, 1);
    };
    EXPECT_FLOAT_EQ(at(0.1, false)->intensity, 1);
    EXPECT_FLOAT_EQ(at(0.4, false)->intensity, 1);
    // 0.625 is midway between the climax at 0.4 and the end at 0.85.
    EXPECT_NEAR(at(0.625, false)->intensity, 0.5, 1e-6);
    EXPECT_FLOAT_EQ(at(0.85, false)->intensity, 0);
    EXPECT_NEAR(at(0.375, false, start + 0.3)->intensity, 0.5, 1e-6);
    // Frames go on long after the intensity reaches 0 at 0.85; an empty result is what marks the
    // end of the overlay, and it comes sooner with reduced motion.
    EXPECT_TRUE(at(3.2, false).has_value());
    EXPECT_FALSE(at(3.3, false).has_value());
    EXPECT_TRUE(at(1.0, true).has_value());
    EXPECT_FALSE(at(1.3, true).has_value());

    const auto u = *at(0.5, true);
    EXPECT_FLOAT_EQ(u.screenSize[0], 1920);
    EXPECT_FLOAT_EQ(u.popoverCenter[1], 260);
    EXPECT_FLOAT_EQ(u.popoverHalfSize[0], 180);
    EXPECT_FLOAT_EQ(u.popoverRadius, 12);
    EXPECT_FLOAT_EQ(u.reduceMotion, 1);
    EXPECT_FLOAT_EQ(u.currentHeadroom, 1);
    EXPECT_FLOAT_EQ(u.potentialHeadroom, 1);
}

TEST(AcousticOverlayFrame, BackdropGeometryIgnoresFloatNoise)
{
    AcousticLiquidGlassBackdropState state;
    state.screenSize = { 1920, 1080 };
    state.center = { 500, 300 };
    state.halfSize = { 180, 230 };
    state.cornerRadius = 12;

    // The largest difference here is 0.4, in the screen size, and the stored values stay
    // untouched.
    syncBackdropGeometry(state, { { 500.2, 300.1 }, { 180.2, 229.8 }, 12.2 }, { 1920.4, 1079.6 });
    EXPECT_EQ(state.center, (IntroPoint { 500, 300 }));
    EXPECT_EQ(state.screenSize, (IntroSize { 1920, 1080 }));

    // One value beyond the threshold replaces all five.
    syncBackdropGeometry(state, { { 500.2, 300.1 }, { 180.2, 229.8 }, 12.3 }, { 1920.6, 1080 });
    // The centre is as close to the stored one as in the first call, yet it is replaced too, so
    // the geometry is never a mix of old and new values.
    EXPECT_EQ(state.center, (IntroPoint { 500.2, 300.1 }));
    EXPECT_EQ(state.halfSize, (IntroSize { 180.2, 229.8 }));
    EXPECT_DOUBLE_EQ(state.cornerRadius, 12.3);
    EXPECT_EQ(state.screenSize, (IntroSize { 1920.6, 1080 }));
}

} // namespace
} // namespace tandrel
