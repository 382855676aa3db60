// What the delay field and the DSP-bound rows compute and show, as tables.
#include "ui/kit/ExactOffsetText.h"
#include "ui/kit/IsolatedRowValues.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tandrel {
namespace {

TEST(ExactOffsetText, FormatsLikeTheCFormatWithoutTrailingZeros)
{
    // A decimal comma in the process's locale changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        float value;
        const char* text;
    };
    // Rounding to one decimal comes first, then a trailing ".0" goes: 12.96 becomes 13.0 and then
    // "13". -0.04 has to give "0" without a minus sign. -0.05f is stored slightly beyond -0.05, so
    // it rounds to -0.1.
    for (const Case c : { Case { 0.04f, "0" }, Case { -0.04f, "0" }, Case { 12.96f, "13" }, Case { 2.5f, "2.5" },
                          Case { -12.34f, "-12.3" }, Case { 1.06f, "1.1" }, Case { -7, "-7" }, Case { 2500, "2500" },
                          Case { -0.05f, "-0.1" }, Case { 0.96f, "1" } })
        EXPECT_EQ(ExactOffsetText::formatMs(c.value), c.text) << c.value;
    std::setlocale(LC_NUMERIC, previous ? previous : "C");
}

TEST(ExactOffsetText, NormalisesAndParsesWholeFiniteNumbersOnly)
{
    // Spaces are removed at the ends and also between the number and its unit; a decimal comma
    // becomes a point, and a newline after the unit does no harm.
    EXPECT_EQ(ExactOffsetText::normalise(" -30 ms "), "-30");
    EXPECT_EQ(ExactOffsetText::normalise("12,5ms\n"), "12.5");
    EXPECT_EQ(ExactOffsetText::normalise("   "), "");
    EXPECT_EQ(ExactOffsetText::normalise("1 MS"), "1 MS"); // case-sensitive

    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // The whole text has to be one finite decimal number with at most one sign. "1e2" is accepted,
    // but "1e999" is too large for a float and gives nothing, as do hexadecimal and the words for
    // infinity and NaN that the C library's strtod would take.
    const Case cases[] = {
        { "+12", 12 },         { ".5", 0.5f },           { "-.5", -0.5f },        { "5.", 5 },
        { "1e2", 100 },        { "-2500", -2500 },       { "nan", std::nullopt }, { "inf", std::nullopt },
        { "-infinity", std::nullopt }, { "1e999", std::nullopt }, { "0x10", std::nullopt },
        { "++1", std::nullopt }, { "+-1", std::nullopt }, { "1 2", std::nullopt }, { "12abc", std::nullopt },
        { "", std::nullopt },  { "+", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExactOffsetText::parse(c.text), c.value) << c.text;

    // These may still grow into a number, so while typing they count as unfinished and not as
    // wrong.
    for (const char* incomplete : { "", "-", "+", ".", "-.", "+." })
        EXPECT_TRUE(ExactOffsetText::isIncompleteWhileTyping(incomplete)) << incomplete;
    EXPECT_FALSE(ExactOffsetText::isIncompleteOnCommit("+.")); // reverts instead of committing 0
    EXPECT_TRUE(ExactOffsetText::isIncompleteOnCommit("-."));
    EXPECT_EQ(ExactOffsetText::clamp(3000, { -2500, 2500 }), 2500);
    EXPECT_EQ(ExactOffsetText::clamp(-3000, { -2500, 2500 }), -2500);
}

TEST(IsolatedRowValues, VolumeStepsAndReadouts)
{
    struct Case {
        float volume, step, result;
    };
    // 0.05 - 0.0625 is below zero and stops at 0; 0.98 + 0.0625 is 1.0425 and stops at 1. Steps
    // away from the ends land on the grid, so 0.65 goes to 0.71875 and not to 0.7125.
    for (const Case c : { Case { 0.65f, 0.0625f, 0.71875f }, Case { 0.05f, -0.0625f, 0 }, Case { 0, 0.0625f, 0.0625f },
                          Case { 0.98f, 0.0625f, 1 } })
        EXPECT_EQ(IsolatedRowValues::stepVolume(c.volume, c.step), c.result) << c.volume;
    EXPECT_EQ(IsolatedRowValues::volumeReadout(0.71875f, false), "72%");
    EXPECT_EQ(IsolatedRowValues::volumeReadout(0.125f, false), "13%"); // halves away from zero
    // Being muted hides the number, even though the volume is 0.5.
    EXPECT_EQ(IsolatedRowValues::volumeReadout(0.5f, true), "Muted");
}

TEST(IsolatedRowValues, BalanceReadoutsAndSnap)
{
    struct Case {
        float balance;
        const char* text;
        bool center;
    };
    // -0.015 is 1.5%, which would round to 2%, yet it reads "Centered": the limit is applied to
    // the balance before rounding. The text and the button change together at -0.02. 0.125 is
    // 12.5% and rounds up to 13%.
    for (const Case c : { Case { -0.015f, "Centered", false }, Case { -0.02f, "Left 2%", true },
                          Case { 0.5f, "Right 50%", true }, Case { -1, "Left 100%", true }, Case { 0.125f, "Right 13%", true } }) {
        EXPECT_EQ(IsolatedRowValues::balanceReadout(c.balance), c.text) << c.balance;
        EXPECT_EQ(IsolatedRowValues::showsCenterButton(c.balance), c.center) << c.balance;
    }
    // The snap pulls in values closer than 0.04 on both sides and returns others unrounded, so
    // 0.05 comes back as it is.
    EXPECT_EQ(IsolatedRowValues::balanceSnap(0.03), 0);
    EXPECT_EQ(IsolatedRowValues::balanceSnap(-0.039), 0);
    EXPECT_EQ(IsolatedRowValues::balanceSnap(0.05), 0.05);
}

TEST(IsolatedRowValues, DelaySnapAndStatus)
{
    EXPECT_EQ(IsolatedRowValues::delaySnap(1.7), 0);
    EXPECT_EQ(IsolatedRowValues::delaySnap(-2.49), 0);
    EXPECT_EQ(IsolatedRowValues::delaySnap(37.4), 37);
    // -2.5 is just outside the band that snaps to 0, where -2.49 still falls, and its half rounds
    // away from zero to -3.
    EXPECT_EQ(IsolatedRowValues::delaySnap(-2.5), -3);
    struct Case {
        float delay;
        const char* status;
        bool offset;
    };
    // At 0.05 the two functions disagree on purpose of the table: the status includes the limit,
    // while isDelayOffset needs more than it.
    for (const Case c : { Case { 0.04f, "Channels aligned", false }, Case { 0.05f, "Right channel delayed", false },
                          Case { 0.06f, "Right channel delayed", true }, Case { -120, "Left channel delayed", true } }) {
        EXPECT_EQ(IsolatedRowValues::delayStatus(c.delay), c.status) << c.delay;
        EXPECT_EQ(IsolatedRowValues::isDelayOffset(c.delay), c.offset) << c.delay;
    }
}

TEST(IsolatedRowValues, LatencyTotalAndBreakdown)
{
    // Halves away from zero: "%.0f" would give 152.
    EXPECT_EQ(IsolatedRowValues::latencyMilliseconds({ 14.7, 1000.0, 1000.0, 0, 152.5 }), "153");
    using Items = std::vector<std::string>;
    // The parts are rounded one by one, 14.7 to 15 and 119.73 to 120, and the total passed last
    // does not appear among the items.
    EXPECT_EQ(IsolatedRowValues::latencyBreakdownItems({ 14.7, 1000.0, 119.72789115646258, 20, 1034.7 }),
              (Items { "Capture ~15 ms", "• L 1000 ms", "• R 120 ms", "• Sync +20 ms" }));
    EXPECT_EQ(IsolatedRowValues::latencyBreakdownItems({ 14.7, std::nullopt, std::nullopt, -120.4f, 14.7 }),
              (Items { "Capture ~15 ms", "• Sync +120 ms" }));
    // 0.5 would round to 1 ms, but it is still too small to be listed; the sync item needs a
    // larger delay, of either sign.
    EXPECT_EQ(IsolatedRowValues::latencyBreakdownItems({ 14.7, std::nullopt, std::nullopt, 0.5f, 14.7 }),
              (Items { "Capture ~15 ms" }));
}

} // namespace
} // namespace tandrel
