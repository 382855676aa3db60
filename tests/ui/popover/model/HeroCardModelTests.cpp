/*
 * Covers the functions that turn stream topology, streaming state and calibration phase into the
 * card's symbols, tints, texts and strip choice. The larger tests walk a table of inputs and
 * expected results; the orb look is compared as one value, so a change to any field that takes
 * part in the comparison fails its row. The four topologies at the top are shared constants, and a
 * test builds its own where the channel name matters. The pill functions return an optional, and
 * an empty one means that nothing is drawn.
 */
#include "ui/popover/model/HeroCardModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

const StreamTopologyState kStereo = StreamTopologyState::stereo("Kitchen", "Den");
// The first argument decides the channel letter of the pill: "LEFT" gives "CH L" in dedicated
// mode, even though the third argument is "RIGHT".
const StreamTopologyState kMono = StreamTopologyState::monoFallback("LEFT", "Kitchen", "RIGHT");
const StreamTopologyState kStandby = StreamTopologyState::standbyExternalTakeover("Kitchen", "taken");
const StreamTopologyState kOff = StreamTopologyState::disconnected();

TEST(HeroCardModel, OrbAndPillFollowTopologyAndStreaming)
{
    struct Case {
        StreamTopologyState topology;
        bool streaming;
        HeroOrbLook orb;
        std::optional<ColorRole> pill;
    };
    // In these rows the last number of the look follows streaming alone: 0.38 when on, 0.18 when
    // off. Stopping a stereo stream keeps the symbol and the accent fill but turns the fourth
    // value from onAccent to primary. A pill tint is expected in the streaming rows and nowhere
    // else.
    const Case cases[] = {
        {kStereo, true,
         {"hifispeaker.2.fill", {ColorRole::accent}, {ColorRole::accent, 0.85}, {ColorRole::onAccent}, 0.38},
         ColorRole::accent},
        {kMono, true,
         {"hifispeaker.fill", {ColorRole::orange}, {ColorRole::orange, 0.85}, {ColorRole::onOrange}, 0.38},
         ColorRole::accent},
        {kStandby, true,
         {"pause.fill", {ColorRole::yellow, 0.32}, {ColorRole::orange, 0.22}, {ColorRole::orange}, 0.38},
         ColorRole::orange},
        {kStandby, false,
         {"pause.fill", {ColorRole::yellow, 0.32}, {ColorRole::orange, 0.22}, {ColorRole::orange}, 0.18},
         std::nullopt},
        {kOff, false,
         {"hifispeaker.2", {ColorRole::primary, 0.11}, {ColorRole::primary, 0.06}, {ColorRole::primary}, 0.18},
         std::nullopt},
        {kStereo, false,
         {"hifispeaker.2.fill", {ColorRole::accent}, {ColorRole::accent, 0.85}, {ColorRole::primary}, 0.18},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The symbol name alone does not identify a row, since stereo uses the same one with
        // streaming on and off, so the flag is printed too.
        EXPECT_EQ(heroOrbLook(c.topology, c.streaming), c.orb) << c.orb.symbolName << " " << c.streaming;
        EXPECT_EQ(heroPillTint(c.topology, c.streaming), c.pill) << c.orb.symbolName << " " << c.streaming;
    }
}

TEST(HeroCardModel, StreamButtonTextsByState)
{
    // The first flag outranks the second: with both set the title is "Live", not the ellipsis.
    EXPECT_EQ(streamButtonTitle(true, true), "Live");
    EXPECT_EQ(streamButtonTitle(false, true), "\u2026");
    EXPECT_EQ(streamButtonTitle(false, false), "Stream");
    EXPECT_EQ(streamButtonTooltip(true, false), "Stop streaming");
    EXPECT_EQ(streamButtonTooltip(false, true), "Cancel");
    EXPECT_EQ(streamButtonTooltip(false, false), "Start streaming");
}

TEST(HeroCardModel, TopologyPillNamesTheChannelOnlyInDedicatedMode)
{
    struct Case {
        StreamTopologyState topology;
        SingleSpeakerMode mode;
        const char* text; // null: no pill
    };
    // The channel is found without regard to case and may sit inside a longer name, so "Front
    // Right" gives "CH R"; an empty name falls back to "CH L". The mode matters for the mono
    // topology: the same state reads "MONO" under monoMixdown, while stereo stays "STEREO" even in
    // dedicated mode.
    const Case cases[] = {
        {kStereo, SingleSpeakerMode::dedicatedChannel, "STEREO"},
        {StreamTopologyState::monoFallback("RIGHT", "Den", "LEFT"), SingleSpeakerMode::monoMixdown, "MONO"},
        {StreamTopologyState::monoFallback("RIGHT", "Den", "LEFT"), SingleSpeakerMode::dedicatedChannel, "CH R"},
        {StreamTopologyState::monoFallback("right", "Den", "left"), SingleSpeakerMode::dedicatedChannel, "CH R"},
        {StreamTopologyState::monoFallback("Front Right", "Den", ""), SingleSpeakerMode::dedicatedChannel, "CH R"},
        {kMono, SingleSpeakerMode::dedicatedChannel, "CH L"},
        {StreamTopologyState::monoFallback("", "Den", ""), SingleSpeakerMode::dedicatedChannel, "CH L"},
        {kStandby, SingleSpeakerMode::monoMixdown, "PAUSED"},
        {kOff, SingleSpeakerMode::monoMixdown, nullptr},
    };
    for (const auto& c : cases) {
        auto pill = topologyPill(c.topology, c.mode);
        // A null text has to be handled before the comparison further down, which needs a real
        // string.
        if (!c.text) {
            EXPECT_FALSE(pill);
            continue;
        }
        // Has to be the fatal form, because the next line dereferences the optional.
        ASSERT_TRUE(pill);
        EXPECT_EQ(pill->text, c.text);
    }
    // The table compares texts alone, so the tints are checked here: one whole look, then a single
    // fill and a single border.
    EXPECT_EQ(*topologyPill(kStandby, SingleSpeakerMode::monoMixdown),
              (TopologyPillLook {"PAUSED", {ColorRole::yellow, 0.22}, {ColorRole::orange, 0.32}, {ColorRole::orange}}));
    EXPECT_EQ(topologyPill(kStereo, SingleSpeakerMode::monoMixdown)->fill, (Tint {ColorRole::green, 0.18}));
    EXPECT_EQ(topologyPill(kMono, SingleSpeakerMode::monoMixdown)->border, (Tint {ColorRole::orange, 0.35}));
}

TEST(HeroCardModel, StripChoiceKeepsARunningPhaseAndNeedsASpeaker)
{
    using P = AcousticCalibrationPhase;
    struct Case {
        bool option;
        P phase;
        bool left;
        bool right;
        StripChoice choice;
    };
    // With the option off, idle, succeeded and failed give no strip, while a calibration in
    // progress keeps its own. After that the speakers decide: two give pair, one gives single
    // whichever side it is on, and none gives no strip, even while permission is being requested.
    const Case cases[] = {
        {false, P::idle(), true, true, StripChoice::none},
        {false, P::succeeded(1, 20, "Mic"), true, true, StripChoice::none},
        {false, P::failed("x", false), true, true, StripChoice::none},
        {false, P::analyzing(), true, true, StripChoice::pair},
        {false, P::listeningLeft(), false, true, StripChoice::single},
        {true, P::idle(), true, true, StripChoice::pair},
        {true, P::idle(), true, false, StripChoice::single},
        {true, P::idle(), false, true, StripChoice::single},
        {true, P::idle(), false, false, StripChoice::none},
        {true, P::requestingPermission(), false, false, StripChoice::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseStrip(c.option, c.phase, c.left, c.right), c.choice)
            << c.option << " " << c.phase.isRunning() << " " << c.left << c.right;
}

} // namespace
} // namespace tandrel
