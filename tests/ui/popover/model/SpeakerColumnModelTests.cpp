/*
 * Checks how a speaker menu is built for one side of the stereo pair. Listed speakers are joined
 * with a remembered one, grouped by transport kind, and given a title, a symbol and a check mark.
 * The menu input holds the side, the listed speakers, the remembered speaker, then the left and
 * the right speaker id; the side decides which id gets the check. The pill texts and the state dot
 * are tested through functions of their own.
 */
#include "ui/popover/model/SpeakerColumnModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// The id doubles as the shown name, so one string serves both comparisons. The fixed text "model"
// matters too: it shows up in a wired speaker's title, as in "Jack (model)".
AirPlaySpeaker speaker(const std::string& id, SpeakerTransportKind kind = SpeakerTransportKind::airPlay)
{
    return AirPlaySpeaker(id, id + "@Room", id, "host.local", "127.0.0.2", 7000, "model", "", "0,1", "0", "0x4", kind);
}

std::vector<std::string> titles(const SpeakerMenuGroup& group)
{
    std::vector<std::string> out;
    for (const auto& entry : group.entries)
        out.push_back(entry.title);
    return out;
}

TEST(SpeakerColumnModel, MergeAppendsOnlyASpeakerThatIsNotListed)
{
    const std::vector<AirPlaySpeaker> listed {speaker("A"), speaker("B")};
    EXPECT_EQ(mergedSpeakerChoices(listed, std::nullopt).size(), 2u);
    EXPECT_EQ(mergedSpeakerChoices(listed, speaker("B")).size(), 2u);
    // A speaker not yet listed goes to the end, whereas "B" above is recognised as present and
    // must not appear twice.
    auto merged = mergedSpeakerChoices(listed, speaker("C"));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged.back().id(), "C");
}

TEST(SpeakerColumnModel, EmptyMenuOffersNoSwapAndNoNone)
{
    const auto menu = speakerMenu({StereoChannelSide::left, {}, std::nullopt, std::nullopt, std::nullopt});
    // A kind without speakers gets no group at all, not an empty one with a heading.
    EXPECT_TRUE(menu.groups.empty());
    EXPECT_FALSE(menu.canSwap);
    EXPECT_FALSE(menu.offersNone);
    EXPECT_EQ(speakerPillTitle(std::nullopt), "Choose\u2026");
    EXPECT_EQ(speakerPillTooltip(std::nullopt, StereoChannelSide::left), "Left speaker");
    EXPECT_EQ(speakerPillTooltip(std::nullopt, StereoChannelSide::right), "Right speaker");
}

TEST(SpeakerColumnModel, GroupsInOrderWithTheRememberedSpeakerLastAndOffline)
{
    // The kinds are interleaved on purpose for this check: the order of the groups must come from
    // the menu and not from the list.
    const std::vector<AirPlaySpeaker> listed {speaker("Desk", SpeakerTransportKind::localBuiltIn),
                                              speaker("Buds", SpeakerTransportKind::bluetooth), speaker("Kitchen"),
                                              speaker("Jack", SpeakerTransportKind::wired), speaker("Den")};
    const auto remembered = speaker("Attic");
    const auto menu = speakerMenu({StereoChannelSide::right, listed, remembered, "Kitchen", "Attic"});

    ASSERT_THAT(menu.groups, ElementsAre(Field(&SpeakerMenuGroup::title, "AirPlay"),
                                         Field(&SpeakerMenuGroup::title, "Bluetooth"),
                                         Field(&SpeakerMenuGroup::title, "This Mac & Wired")));
    // Listed speakers keep their order within the group. "Attic" is remembered but not listed, so
    // it comes last and is marked offline.
    EXPECT_THAT(titles(menu.groups[0]), ElementsAre("Kitchen", "Den", "Attic (Offline)"));
    EXPECT_THAT(titles(menu.groups[2]), ElementsAre("Desk", "Jack (model)"));
    // Only the right side's speaker carries the check in the right column.
    EXPECT_EQ(menu.groups[0].entries[0], (SpeakerMenuEntry {"Kitchen", "Kitchen", "airplayaudio", false}));
    // "Attic" is the right id and the menu is for the right side, so it carries the check even
    // while offline.
    EXPECT_EQ(menu.groups[0].entries[2], (SpeakerMenuEntry {"Attic", "Attic (Offline)", "airplayaudio", true}));
    EXPECT_EQ(menu.groups[1].entries[0].symbolName, "dot.radiowaves.left.and.right");
    EXPECT_EQ(menu.groups[2].entries[0].symbolName, "laptopcomputer");
    EXPECT_EQ(menu.groups[2].entries[1].symbolName, "cable.connector");
    EXPECT_TRUE(menu.canSwap);
    EXPECT_TRUE(menu.offersNone);
}

TEST(SpeakerColumnModel, OneSideAssignedCanSwapButTheEmptySideOffersNoNone)
{
    const auto menu = speakerMenu({StereoChannelSide::left, {speaker("Buds", SpeakerTransportKind::bluetooth)},
                                   std::nullopt, std::nullopt, "Buds"});
    ASSERT_EQ(menu.groups.size(), 1u);
    EXPECT_EQ(menu.groups[0].title, "Bluetooth");
    // Swapping needs a speaker on either side, but the "none" choice depends on this side alone.
    // Here "Buds" is on the right and the menu is for the left, so there is nothing to clear.
    EXPECT_TRUE(menu.canSwap);
    EXPECT_FALSE(menu.offersNone);
}

TEST(SpeakerColumnModel, StateDotTakesTheFirstRuleThatHolds)
{
    // The flags are listed by priority: the first beats the third here, and the second beats the
    // third in the next line. With no flag set the dot falls back to a faint secondary.
    EXPECT_EQ(speakerStateDot(true, false, true), (Tint {ColorRole::green}));
    EXPECT_EQ(speakerStateDot(false, true, true), (Tint {ColorRole::green, 0.75}));
    EXPECT_EQ(speakerStateDot(false, false, true), (Tint {ColorRole::orange, 0.65}));
    EXPECT_EQ(speakerStateDot(false, false, false), (Tint {ColorRole::secondary, 0.3}));
}

} // namespace
} // namespace tandrel
