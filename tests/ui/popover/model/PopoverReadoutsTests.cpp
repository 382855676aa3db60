/*
 * Checks how numbers become volume, balance and latency texts, when a slider move is worth writing
 * back, and how wide a meter bar is filled. Many inputs sit on or just beside a limit, so a
 * changed comparison or rounding rule fails a row. Input that cannot be rounded, such as NaN, must
 * still give a usable text or an empty result.
 */
#include "ui/popover/model/PopoverReadouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

TEST(PopoverReadouts, VolumeAndBalanceRoundHalvesAwayFromZero)
{
    struct Case {
        float volume;
        bool muted;
        const char* text;
    };
    // 0.125f is exact, so it gives a true tie at 12.5, which must become 13 and not the even 12.
    // 0.145f lies slightly below 0.145, but its float product with 100 rounds to 14.5 and gives
    // 15; the same product in double would stay below 14.5 and give 14.
    for (const auto& c : {Case {0.125f, false, "13%"}, Case {0.65f, false, "65%"}, Case {1.0f, false, "100%"},
                          Case {0.0f, false, "0%"}, Case {0.145f, false, "15%"}, Case {0.4f, true, "Muted"}})
        EXPECT_EQ(volumeReadout(c.volume, c.muted), c.text) << c.volume;

    struct BalanceCase {
        float balance;
        const char* text;
        bool centerButton;
    };
    // The text and the button share one limit, and 0.02 itself is already off centre. 0.02f is a
    // little smaller than the double 0.02, so a "less than" test against the double would still
    // call it centered.
    for (const auto& c : {BalanceCase {0.125f, "Right 13%", true}, BalanceCase {-0.125f, "Left 13%", true},
                          BalanceCase {0.0199f, "Centered", false}, BalanceCase {-0.0199f, "Centered", false},
                          BalanceCase {0.02f, "Right 2%", true}, BalanceCase {-0.02f, "Left 2%", true},
                          BalanceCase {1.0f, "Right 100%", true}, BalanceCase {-1.0f, "Left 100%", true}}) {
        EXPECT_EQ(balanceReadout(c.balance), c.text) << c.balance;
        EXPECT_EQ(showsBalanceCenterButton(c.balance), c.centerButton) << c.balance;
    }
}

TEST(PopoverReadouts, LatencyTextsHaveNoDecimalsAndSurviveValuesThatCannotBeRounded)
{
    EXPECT_EQ(streamLatencyLine(231.5, "-232"), "Latency 232 ms \u2022 Video -232 ms");
    EXPECT_EQ(streamLatencyLine(231.4, "-231"), "Latency 231 ms \u2022 Video -231 ms");
    EXPECT_EQ(latencyBadgeText(1014.6), "1015 ms");
    EXPECT_EQ(latencyBadgeText(-0.5), "-1 ms");
    // 1e9 is written out in full, but NaN, infinity and 1e300 have no integer to convert to, so a
    // dash takes the place of the number.
    EXPECT_EQ(latencyBadgeText(1e9), "1000000000 ms");
    EXPECT_EQ(latencyBadgeText(std::nan("")), "\u2014 ms");
    EXPECT_EQ(latencyBadgeText(std::numeric_limits<double>::infinity()), "\u2014 ms");
    EXPECT_EQ(latencyBadgeText(1e300), "\u2014 ms");
    EXPECT_EQ(volumeReadout(std::nanf(""), false), "\u2014%");
    EXPECT_EQ(measureLatencyTooltip("-1015"), "Measure latency (video offset: -1015 ms)");
}

TEST(PopoverReadouts, VolumeSliderUnmutesAboveHalfAPercentAndSkipsTinyMoves)
{
    struct Case {
        double x;
        float volume;
        bool muted;
        VolumeSliderWrite write;
    };
    // Each write holds two separate decisions: whether to unmute, and the volume to store, if any.
    // In the third row 0.00505 is above 0.005, so it unmutes, but it is just 0.00005 away from the
    // stored 0.0051, so no volume is written.
    const Case cases[] = {
        {0.004, 0.5f, true, {false, 0.004f}},   // stays muted, stores the value
        {0.3, 0.5f, true, {true, 0.3f}},        // unmutes and stores
        {0.00505, 0.0051f, true, {true, {}}},   // unmutes, the move is too small to store
        {0.50009, 0.5f, false, {false, {}}},    // 0.0001 or less: nothing
        {0.5002, 0.5f, false, {false, 0.5002f}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volumeSliderWrite(c.x, c.volume, c.muted), c.write) << c.x;
}

TEST(PopoverReadouts, BalanceSnapsToTheCentreAndSkipsTinyMoves)
{
    EXPECT_EQ(balanceSnap(0.03), 0.0);
    EXPECT_EQ(balanceSnap(-0.0399), 0.0);
    // The snap range excludes its edge: 0.0399 goes to 0, while 0.04 is kept.
    EXPECT_EQ(balanceSnap(0.04), 0.04);
    EXPECT_EQ(balanceSnap(-0.5), -0.5);
    EXPECT_EQ(balanceSliderWrite(0.0, 0.00005f), std::nullopt);
    // Zero is a real value to store here, distinct from the nullopt that means no write.
    EXPECT_EQ(balanceSliderWrite(0.0, 0.2f), 0.0f);
}

TEST(PopoverReadouts, SliderMeterFillHasAMinimumAndNeverPassesTheBar)
{
    // A level of 0.006 would fill 0.6 of 100 and is raised to 4, while 3.0 is cut to the full 100.
    // A level of 0.005 is still too low to draw any bar.
    EXPECT_EQ(sliderMeterFillWidth(0.006f, true, 100), 4.0);
    EXPECT_EQ(sliderMeterFillWidth(0.5f, true, 100), 50.0);
    EXPECT_EQ(sliderMeterFillWidth(3.0f, true, 100), 100.0);
    EXPECT_EQ(sliderMeterFillWidth(0.005f, true, 100), std::nullopt);
    EXPECT_EQ(sliderMeterFillWidth(0.9f, false, 100), std::nullopt);
    EXPECT_EQ(sliderMeterFillWidth(std::nanf(""), true, 100), std::nullopt);
}

} // namespace
} // namespace tandrel
