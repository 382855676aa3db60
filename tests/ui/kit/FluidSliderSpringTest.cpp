// The slider's spring on its own, driven by a manual frame clock.
#include "ui/kit/TandrelFluidSliderSpring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tandrel {
namespace {

using Spring = TandrelFluidSliderSpring;
constexpr double kFrame = 1.0 / 120;

// Springs made here share one clock and append to one emitted list, so a test that makes a second
// spring and looks at its writes has to clear the list first. Time carries on in now from call to
// call, so frames follow one another without gaps.
struct SpringFixture : ::testing::Test {
    std::shared_ptr<Spring> make(Spring::Range range, double value)
    {
        auto spring = std::make_shared<Spring>(clock, range, value);
        spring->onValueChange = [this](double v) { emitted.push_back(v); };
        return spring;
    }
    // Ticks 120 frames a second until the clock stops (or a bound is reached).
    int runUntilRest(int maxFrames = 2000)
    {
        int frames = 0;
        // The bound of 2000 frames is nearly 17 seconds of spring time. A spring that does not
        // come to rest then fails the test's next check instead of hanging the run.
        while (clock.isRunning() && frames < maxFrames) {
            clock.tick(now, now + kFrame);
            now += kFrame;
            ++frames;
        }
        return frames;
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            clock.tick(now, now + kFrame);
            now += kFrame;
        }
    }

    ManualFrameClock clock;
    std::vector<double> emitted;
    double now = 10;
};

TEST(FluidSliderSpringStep, MatchesTheCriticallyDampedClosedForm)
{
    const double w = Spring::kOmega;
    EXPECT_NEAR(w, 2 * M_PI / 0.28, 1e-12);
    struct Case {
        double x, v, target, dt;
    };
    // The first case by numbers: a = -1 and b = -w, about -22.44, so after 1/120 s the position is
    // 1 - 1.187 * 0.829, about 0.015. The others start with a velocity, one towards the target and
    // one towards a target below.
    for (const Case c : { Case { 0, 0, 1, 1.0 / 120 }, Case { 0.2, 3, 0.6, 1.0 / 60 }, Case { 0.9, -2, 0.1, 1.0 / 240 } }) {
        // x(t) = target + (a + b t) e^(-w t) with a = x0 - target, b = v0 + w a.
        const double a = c.x - c.target;
        const double b = c.v + w * a;
        const double position = c.target + (a + b * c.dt) * std::exp(-w * c.dt);
        const double velocity = (b - w * (a + b * c.dt)) * std::exp(-w * c.dt);
        const auto next = Spring::step(c.x, c.v, c.target, c.dt);
        EXPECT_NEAR(next.position, position, 1e-12);
        EXPECT_NEAR(next.velocity, velocity, 1e-12);
        // Exact: two half steps are one step.
        const auto half = Spring::step(c.x, c.v, c.target, c.dt / 2);
        const auto twice = Spring::step(half.position, half.velocity, c.target, c.dt / 2);
        EXPECT_NEAR(twice.position, next.position, 1e-12);
        EXPECT_NEAR(twice.velocity, next.velocity, 1e-12);
    }
    // An overshoot past either end stops there with no velocity.
    const auto high = Spring::step(0.99, 5, 1, 1.0 / 60);
    EXPECT_EQ(high.position, 1);
    EXPECT_EQ(high.velocity, 0);
    const auto low = Spring::step(0.01, -5, 0, 1.0 / 60);
    EXPECT_EQ(low.position, 0);
    EXPECT_EQ(low.velocity, 0);
}

TEST(FluidSliderSpringStep, FrameIntervalsAreClamped)
{
    struct Case {
        FrameTime frame;
        double dt;
    };
    // A whole second is cut to 1/30 and a millisecond raised to 1/240. A target time before the
    // current one counts as no interval at all and gives 1/120, not the lower limit; 1/60 lies in
    // between and passes unchanged.
    for (const Case c : { Case { { 5, 6 }, 1.0 / 30 }, Case { { 5, 5.001 }, 1.0 / 240 }, Case { { 5, 0 }, 1.0 / 120 },
                          Case { { 5, 5 + 1.0 / 60 }, 1.0 / 60 } })
        EXPECT_NEAR(Spring::frameInterval(c.frame), c.dt, 1e-12);
}

TEST_F(SpringFixture, ADragWithIntegerRoundingEmitsIntegersThenTheSettledTargetAgain)
{
    auto spring = make({ 0, 100 }, 0);
    spring->roundEmittedToIntegers = true;
    spring->setEditing(true);
    spring->setInteractiveTarget(100);
    EXPECT_TRUE(spring->isAnimating());
    // While the user holds the knob the spring never rests, however close it gets.
    frames(60);
    EXPECT_TRUE(clock.isRunning());
    ASSERT_FALSE(emitted.empty());
    for (double v : emitted)
        EXPECT_EQ(v, std::round(v));
    EXPECT_EQ(emitted.back(), 100);
    // Kept now because the list is cleared for the second spring; the last line of the test checks
    // it.
    const std::size_t during = emitted.size();

    // Released before the knob is at rest: the settled value is written again.
    spring = make({ 0, 100 }, 0);
    emitted.clear();
    spring->roundEmittedToIntegers = true;
    spring->setEditing(true);
    spring->setInteractiveTarget(100);
    // Rounding gives 100 as soon as the knob passes 99.5, so this stops while the spring is still
    // moving, as the velocity check then confirms.
    while (emitted.empty() || emitted.back() != 100)
        frames(1);
    ASSERT_GT(std::abs(spring->velocityNormalized()), 0.003);
    spring->setEditing(false);
    runUntilRest();
    EXPECT_FALSE(clock.isRunning());
    ASSERT_GE(emitted.size(), 2u);
    // The last two entries are both 100: one from the motion and one from settling. The final
    // write must not be dropped as a duplicate, since it marks the value the knob came to rest on.
    EXPECT_EQ(emitted[emitted.size() - 1], 100);
    EXPECT_EQ(emitted[emitted.size() - 2], 100);
    EXPECT_EQ(spring->displayValue.get(), 100);
    EXPECT_EQ(spring->velocityNormalized(), 0);
    EXPECT_GT(during, 1u);
}

TEST_F(SpringFixture, TheSnapAppliesToTheTargetAndTheSettledValue)
{
    auto spring = make({ -400, 400 }, 0);
    spring->roundEmittedToIntegers = true;
    spring->snapTransform = [](double v) { return std::abs(v) < 2.5 ? 0.0 : std::round(v); };
    struct Case {
        double dragTo;
        double settles;
    };
    for (const Case c : { Case { 1.7, 0 }, Case { 37.4, 37 }, Case { -2.4, 0 }, Case { 250.5, 251 } }) {
        // Puts the knob back at 100 for each case, so that the result does not depend on where the
        // case before it ended.
        spring->snapToCurrentValue(100);
        spring->setEditing(true);
        spring->setInteractiveTarget(c.dragTo);
        // Three frames leave the knob on its way, so the settled value comes from the run after
        // the release. 250.5 settles on 251 because std::round takes halves away from zero.
        frames(3);
        spring->setEditing(false);
        runUntilRest();
        EXPECT_EQ(emitted.back(), c.settles) << c.dragTo;
        EXPECT_EQ(spring->displayValue.get(), c.settles);
    }
}

TEST_F(SpringFixture, ReleaseAtRestEmitsAtOnceWithoutTheClock)
{
    auto spring = make({ 0, 1 }, 0.5);
    spring->setEditing(true);
    spring->setEditing(false); // nothing moved
    EXPECT_TRUE(emitted.empty());
    EXPECT_FALSE(clock.isRunning());

    // Moved to 0.5001 (within 3.5e-4 of where the knob rests) and let go: written at once.
    spring->setEditing(true);
    // 0.5003 is 0.0003 from the resting 0.5, inside the 3.5e-4 that counts as at rest, so the
    // release writes the target itself without a glide.
    spring->setInteractiveTarget(0.5003);
    spring->invalidateDisplayLink(); // as if no frame has come yet
    spring->setEditing(false);
    EXPECT_FALSE(clock.isRunning());
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_DOUBLE_EQ(emitted[0], 0.5003);
}

TEST_F(SpringFixture, ExternalChangesGlideWithoutWritingBackUnlessTinyOrDuringADrag)
{
    auto spring = make({ -1, 1 }, 0);
    // Within 2e-4 of the span (2): nothing moves, nothing is written.
    spring->observeExternalValue(0.0003);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(spring->targetNormalized(), 0.5);
    EXPECT_DOUBLE_EQ(spring->lastObservedExternalValue(), 0.0003);

    spring->observeExternalValue(0.5);
    EXPECT_TRUE(clock.isRunning());
    runUntilRest();
    EXPECT_EQ(spring->displayValue.get(), 0.5);
    EXPECT_TRUE(emitted.empty());

    // During a drag a change is recorded, not followed.
    spring->setEditing(true);
    spring->setInteractiveTarget(0.8);
    spring->observeExternalValue(-0.7);
    EXPECT_DOUBLE_EQ(spring->lastObservedExternalValue(), -0.7);
    // Still the user's target: 0.8 in the range -1 to 1 is (0.8 + 1) / 2 = 0.9.
    EXPECT_NEAR(spring->targetNormalized(), 0.9, 1e-12);

    // The spring's own write is not an external change.
    spring->onValueChange = [&](double v) {
        emitted.push_back(v);
        spring->observeExternalValue(-1);
    };
    spring->setEditing(false);
    runUntilRest();
    EXPECT_EQ(emitted.back(), 0.8);
    EXPECT_EQ(spring->displayValue.get(), 0.8);
}

TEST_F(SpringFixture, WithoutADisplayTheKnobJumpsAndOnlyTheUsersMotionIsWritten)
{
    clock.setHasDisplay(false);
    auto spring = make({ 0, 10 }, 2);
    spring->observeExternalValue(7);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(spring->displayValue.get(), 7);
    EXPECT_TRUE(emitted.empty());

    // With no frames to wait for, the user's target is shown and written within this call, once.
    // The outside change before it also jumped but wrote nothing.
    spring->setInteractiveTarget(4);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(spring->displayValue.get(), 4);
    EXPECT_EQ(emitted, std::vector<double> { 4 });
}

TEST_F(SpringFixture, AnEmptyOrInvertedRangeNormalisesToZero)
{
    // Neither range has a positive span to divide by, so normalise must give 0 and not an infinity
    // or a NaN that would travel on into the written values.
    for (const Spring::Range range : { Spring::Range { 3, 3 }, Spring::Range { 5, 1 } }) {
        auto spring = make(range, 4);
        EXPECT_EQ(spring->normalise(4), 0);
        EXPECT_EQ(spring->normalise(std::nan("")), 0);
        spring->setInteractiveTarget(100);
        runUntilRest();
        EXPECT_FALSE(clock.isRunning());
        for (double v : emitted)
            EXPECT_TRUE(std::isfinite(v));
    }
    auto spring = make({ 0, 1 }, 0);
    EXPECT_EQ(spring->normalise(std::nan("")), 0);
}

TEST_F(SpringFixture, TheClockHoldsTheSpringWeaklyAndCancelGlidesWithoutWriting)
{
    auto spring = make({ 0, 1 }, 0);
    spring->setEditing(true);
    spring->setInteractiveTarget(1);
    frames(2);
    spring->cancelDragAndSync(0.25); // a double click's reset
    EXPECT_FALSE(spring->isEditing());
    // Counted after the sync, so the equal size later shows that the glide to 0.25 wrote nothing.
    const std::size_t before = emitted.size();
    runUntilRest();
    EXPECT_EQ(emitted.size(), before);
    EXPECT_EQ(spring->displayValue.get(), 0.25);

    spring->setInteractiveTarget(0.9);
    EXPECT_TRUE(clock.isRunning());
    // This drops the test's reference in the middle of a glide. If the clock held the spring
    // strongly, it would live on and the clock would keep running.
    spring.reset();
    EXPECT_FALSE(clock.isRunning());
    frames(1); // nothing left to tick
}

} // namespace
} // namespace tandrel
