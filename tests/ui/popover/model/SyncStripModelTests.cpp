/*
 * Checks how a calibration phase, a saved calibration and the current delay decide what the sync
 * strip shows. stripRowState first sorts a phase into progress, failure or resting. Progress
 * phases then get a text and perhaps a lit dot, while pairRestingLook and latencyRestingLook
 * describe the resting rows. A pair look also names a container, and stripContainerLook turns that
 * into fill and stroke for the scheme.
 */
#include "ui/popover/model/SyncStripModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using P = AcousticCalibrationPhase;

TEST(SyncStripModel, ProgressRowTextsAndLitDots)
{
    struct Case {
        P phase;
        const char* text;
        std::optional<StereoChannelSide> lit;
    };
    // A dot is lit in the two listening phases, on the side being tested; the other phases here
    // concern no single side and light none.
    const Case cases[] = {
        {P::requestingPermission(), "Microphone access\u2026", std::nullopt},
        {P::connectingSpeakers(), "Connecting\u2026", std::nullopt},
        {P::preparingStream(), "Preparing\u2026", std::nullopt},
        {P::listeningLeft(), "Testing Left\u2026", StereoChannelSide::left},
        {P::listeningRight(), "Testing Right\u2026", StereoChannelSide::right},
        {P::analyzing(), "Aligning\u2026", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripRowState(c.phase), StripRowState::progress) << c.text;
        EXPECT_EQ(pairProgressText(c.phase), c.text);
        EXPECT_EQ(litSideDot(c.phase), c.lit) << c.text;
    }
    EXPECT_EQ(stripRowState(P::failed("No mic", true)), StripRowState::failure);
    EXPECT_EQ(stripRowState(P::idle()), StripRowState::resting);
    // Success has no row state of its own. It rests like idle, and pairRestingLook tells the two
    // apart by the phase, which is how "Synced" appears.
    EXPECT_EQ(stripRowState(P::succeeded(3, 20, "Mic")), StripRowState::resting);
    EXPECT_EQ(recoveryButtonTitle(true), "Settings");
    EXPECT_EQ(recoveryButtonTitle(false), "Retry");
}

TEST(SyncStripModel, MatchAndHintThresholds)
{
    EXPECT_TRUE(calibrationMatches(12.0f, 12.4f));
    // The distance counts in both directions and must stay below 0.6: 11.41 is 0.59 away and
    // matches. 12.6f lies a hair above 12.6, so it is just outside.
    EXPECT_TRUE(calibrationMatches(12.0f, 11.41f));
    EXPECT_FALSE(calibrationMatches(12.0f, 12.7f));
    EXPECT_FALSE(calibrationMatches(12.0f, 12.6f));
    // Without a saved calibration nothing matches, not even a delay of zero.
    EXPECT_FALSE(calibrationMatches(std::nullopt, 0.0f));
    // The hint needs the first flag set, the second clear and a delay closer to zero than 0.05 on
    // either side. So -0.049 still counts as no delay, while 0.05 does not.
    EXPECT_TRUE(needsCalibrationHint(true, false, 0.0f));
    EXPECT_TRUE(needsCalibrationHint(true, false, -0.049f));
    EXPECT_FALSE(needsCalibrationHint(true, false, 0.05f));
    EXPECT_FALSE(needsCalibrationHint(true, true, 0.0f));
    EXPECT_FALSE(needsCalibrationHint(false, false, 0.0f));
}

TEST(SyncStripModel, PairRestingRowByCalibrationAndDelay)
{
    struct Case {
        // Holds, in this order, the phase, the saved calibration if any, the mixed latency flag
        // and the current delay.
        PairStripInputs inputs;
        const char* label;
        std::optional<std::string> badge;
        ColorRole badgeColor;
        const char* stateSymbol;
        const char* buttonSymbol;
        const char* buttonTitle;
        StripContainer container;
    };
    // A delay of 12.4 is within 0.6 of the saved 12.0, so the row reads "Auto-Align"; at 12.7 the
    // match is lost and the badge shows the manual delay with its decimal. With mixed latency,
    // 0.05 is enough to replace the hint with "Manual Delay", although its badge still says "0
    // ms".
    const Case cases[] = {
        {{P::idle(), 12.0f, false, 12.4f}, "Auto-Align", "+12 ms", ColorRole::green, "checkmark.circle.fill",
         "arrow.triangle.2.circlepath", "Resync", StripContainer::plain},
        {{P::idle(), 12.0f, false, 12.7f}, "Manual Delay", "+12.7 ms", ColorRole::accent,
         "waveform.badge.magnifyingglass", "waveform", "Sync", StripContainer::plain},
        {{P::idle(), std::nullopt, true, 0.0f}, "Mixed latency", std::nullopt, ColorRole::green,
         "waveform.badge.magnifyingglass", "waveform", "Sync", StripContainer::hint},
        {{P::idle(), std::nullopt, true, 0.05f}, "Manual Delay", "0 ms", ColorRole::accent,
         "waveform.badge.magnifyingglass", "waveform", "Sync", StripContainer::plain},
        {{P::succeeded(0.3f, 20, "Mic"), std::nullopt, false, 0.0f}, "Synced", "0 ms", ColorRole::green,
         "checkmark.circle.fill", "waveform", "Resync", StripContainer::synced},
        {{P::idle(), std::nullopt, false, 0.0f}, "Acoustic Sync", std::nullopt, ColorRole::green,
         "waveform.badge.magnifyingglass", "waveform", "Sync", StripContainer::plain},
        {{P::idle(), std::nullopt, false, -7.5f}, "Manual Delay", "-7.5 ms", ColorRole::accent,
         "waveform.badge.magnifyingglass", "waveform", "Sync", StripContainer::plain},
    };
    for (const auto& c : cases) {
        const auto look = pairRestingLook(c.inputs);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.badge, c.badge) << c.label;
        // Rows without a badge carry a filler colour, so the colour is compared only where a badge
        // is expected.
        if (c.badge) {
            EXPECT_EQ(look.badgeColor, c.badgeColor) << c.label;
        }
        EXPECT_EQ(look.stateSymbol, c.stateSymbol) << c.label;
        EXPECT_EQ(look.buttonSymbol, c.buttonSymbol) << c.label;
        EXPECT_EQ(look.buttonTitle, c.buttonTitle) << c.label;
        EXPECT_EQ(look.container, c.container) << c.label;
    }
    // The table leaves out the button fill and the tints, so they are checked here on the hint
    // row.
    const auto hint = pairRestingLook({P::idle(), std::nullopt, true, 0.0f});
    EXPECT_TRUE(hint.buttonAccentFilled);
    EXPECT_EQ(hint.stateSymbolTint, (Tint {ColorRole::accent}));
    EXPECT_EQ(hint.labelTint, (Tint {ColorRole::primary}));
}

TEST(SyncStripModel, LatencyRowIsGreenOnlyWhenMeasured)
{
    // The badge rounds 1014.6 to 1015, while the video offset arrives as finished text and goes
    // into the tooltip unchanged.
    EXPECT_EQ(latencyRestingLook(true, 1014.6, "-1015"),
              (LatencyRestingLook {{ColorRole::green}, "1015 ms", ColorRole::green,
                                   "Measure latency (video offset: -1015 ms)"}));
    EXPECT_EQ(latencyRestingLook(false, 120.2, "-120").badgeColor, ColorRole::secondary);
}

TEST(SyncStripModel, ContainersAndButtonFillsPickOpacityByScheme)
{
    EXPECT_EQ(stripContainerLook(StripContainer::progress, true).fill, (Tint {ColorRole::accent, 0.16}));
    EXPECT_EQ(stripContainerLook(StripContainer::progress, false).fill, (Tint {ColorRole::accent, 0.10}));
    EXPECT_EQ(stripContainerLook(StripContainer::failure, false).stroke, (Tint {ColorRole::orange, 0.30}));
    EXPECT_EQ(stripContainerLook(StripContainer::synced, true).strokeWidth, 0.6);
    // The plain fill changes role with the scheme, but the plain stroke stays white in both and
    // changes just its opacity, from 0.30 to 0.09.
    EXPECT_EQ(stripContainerLook(StripContainer::plain, false).fill, (Tint {ColorRole::black, 0.03}));
    EXPECT_EQ(stripContainerLook(StripContainer::plain, false).stroke, (Tint {ColorRole::white, 0.30}));
    EXPECT_EQ(stripContainerLook(StripContainer::plain, true).stroke, (Tint {ColorRole::white, 0.09}));
    // The second flag picks the role, white or black, and the first raises the opacity within it:
    // 0.09 to 0.14 on white, 0.055 to 0.09 on black.
    EXPECT_EQ(stripButtonFill(false, true), (Tint {ColorRole::white, 0.09}));
    EXPECT_EQ(stripButtonFill(true, true), (Tint {ColorRole::white, 0.14}));
    EXPECT_EQ(stripButtonFill(false, false), (Tint {ColorRole::black, 0.055}));
    EXPECT_EQ(stripButtonFill(true, false), (Tint {ColorRole::black, 0.09}));
}

} // namespace
} // namespace tandrel
