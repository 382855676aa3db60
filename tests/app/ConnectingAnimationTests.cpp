/*
 * Checks the animation's phase against a hand-driven clock: it moves every 360 ms through 0, 1 and
 * 2, a second start() leaves it alone, and a start() after stop() begins at 0 again.
 */
#include "app/ConnectingAnimation.h"

#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(ConnectingAnimationTest, StepsEvery360msAndRestartsAtZero)
{
    ManualMainLoop loop;
    std::vector<int> phases;
    // Each tick appends -1 and record() overwrites just the last entry, so an extra tick would
    // leave a -1 behind.
    ConnectingAnimation animation([&] { phases.push_back(-1); });
    auto record = [&] { phases.back() = animation.phase(); };

    animation.start();
    EXPECT_EQ(animation.phase(), 0);
    loop.advance(359ms);
    EXPECT_TRUE(phases.empty());
    for (int tick = 0; tick < 4; ++tick) {
        loop.advance(tick == 0 ? 1ms : 360ms);
        record();
    }
    EXPECT_EQ(phases, (std::vector<int> {1, 2, 0, 1}));

    animation.start(); // already running: nothing changes
    EXPECT_EQ(animation.phase(), 1);

    animation.stop();
    loop.advance(2s);
    EXPECT_EQ(phases.size(), 4u);

    animation.start();
    EXPECT_EQ(animation.phase(), 0);
    loop.advance(360ms);
    EXPECT_EQ(animation.phase(), 1);
}

} // namespace
} // namespace tandrel
