/*
 * Checks the plain functions that turn a speaker list and the left and right assignments into what
 * the speakers page shows: grouped choices, a column per side, the card's flags and the outcome of
 * a tap. Each test fills an inputs struct, calls a function and reads the returned value, so no
 * widget or event loop takes part. A column's rows arrive inside its groups, which is why the
 * tests reach them through groups[i].rows. The result is a snapshot: after an input changes, the
 * function has to be called again.
 */
#include "ui/settings/model/SpeakerChoices.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Kind = SpeakerTransportKind;
using Side = StereoChannelSide;

// The second argument joins id and name with "@", so id "C" and name "Cached" give "C@Cached".
// With the defaults a test only names the id, and gives a kind or name where grouping or the
// cached copy matters.
AirPlaySpeaker speaker(const std::string& id, Kind kind = Kind::airPlay, const std::string& name = "Speaker")
{
    return AirPlaySpeaker(id, id + "@" + name, name, "", "", 7000, "", "", "", "", "", kind);
}

// Reduces the speakers to their ids, so that one comparison covers both membership and order.
std::vector<std::string> ids(const std::vector<AirPlaySpeaker>& speakers)
{
    std::vector<std::string> out;
    for (const auto& s : speakers)
        out.push_back(s.id());
    return out;
}

TEST(SpeakerChoices, GroupsComeInTransportOrderKeepingListOrder)
{
    // The transports are interleaved on purpose: the wired speaker is first in the list although
    // its group comes last, and "a2" is separated from "a1" by three others.
    const std::vector<AirPlaySpeaker> listed {speaker("w", Kind::wired), speaker("a1"), speaker("b", Kind::bluetooth),
        speaker("mac", Kind::localBuiltIn), speaker("a2")};
    const auto groups = groupedSpeakerChoices(listed);
    // Fatal, because the lines below index groups 0 to 2.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].title, "AirPlay");
    EXPECT_EQ(ids(groups[0].items), (std::vector<std::string> {"a1", "a2"}));
    EXPECT_EQ(groups[1].title, "Bluetooth");
    EXPECT_EQ(groups[2].title, "This Mac & Wired");
    // Wired and built-in speakers share one group. "w" stays ahead of "mac" as in the list,
    // although a Bluetooth speaker stands between them there.
    EXPECT_EQ(ids(groups[2].items), (std::vector<std::string> {"w", "mac"}));
    EXPECT_TRUE(groupedSpeakerChoices({}).empty());
}

TEST(SpeakerColumn, RowsCarryTheirFlagsAndTheCachedSelectionComesLastOffline)
{
    ChannelColumnInputs inputs;
    // The left side's "C" is missing from the discovered list and known only through leftSelected,
    // while the right side's "B" is both discovered and selected. This one setup covers the
    // offline row and the mark for the opposite side.
    inputs.discovered = {speaker("A"), speaker("B")};
    inputs.leftID = "C";
    inputs.rightID = "B";
    inputs.leftSelected = speaker("C", Kind::airPlay, "Cached");
    inputs.rightSelected = speaker("B");

    const auto left = speakerColumn(Side::left, inputs);
    EXPECT_EQ(left.badgeLetter, "L");
    EXPECT_EQ(left.title, "Left Channel");
    ASSERT_EQ(left.groups.size(), 1u);
    EXPECT_FALSE(left.showsGroupTitles); // one group: no title
    const auto& rows = left.groups[0].rows;
    // Two discovered speakers plus the cached "C" make three rows, with "C" at index 2 behind the
    // ones that are present.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].speaker.id(), "C");
    EXPECT_TRUE(rows[2].isSelected);
    EXPECT_FALSE(rows[2].isOnline);
    EXPECT_EQ(rows[2].statusText(), "Offline");
    // The side is part of the key, so the same speaker has a different key in each column.
    EXPECT_EQ(rows[2].key, "L:C");
    // "B" is the right side's selection, so the left column marks it with the letter of the other
    // side.
    EXPECT_TRUE(rows[1].isAssignedToOpposite);
    EXPECT_EQ(rows[1].oppositeText(Side::left), "· R");
    EXPECT_EQ(rows[0].oppositeText(Side::left), "");
    EXPECT_EQ(rows[0].statusText(), "Online");
    EXPECT_EQ(rows[0].transportText(), "· AirPlay");
    EXPECT_EQ(rows[0].symbolName(), "airplayaudio");

    const auto right = speakerColumn(Side::right, inputs);
    const auto& rightRows = right.groups[0].rows;
    ASSERT_EQ(rightRows.size(), 2u); // the left side's cached speaker is not offered here
    EXPECT_TRUE(rightRows[1].isSelected);
    EXPECT_FALSE(rightRows[1].isAssignedToOpposite); // the selection is never marked
    EXPECT_EQ(rightRows[1].key, "R:B");
}

TEST(SpeakerColumn, TheTestButtonFollowsTheSideUnderTestAndNeedsOnlyAnAssignedID)
{
    ChannelColumnInputs inputs;
    // Neither discovered nor leftSelected is filled, so the enabled button below can only come
    // from the id itself.
    inputs.leftID = "gone"; // assigned, offline, not even cached
    inputs.activeChannelTestSide = Side::left;
    const auto left = speakerColumn(Side::left, inputs);
    EXPECT_EQ(left.test.title, "Stop");
    EXPECT_EQ(left.test.icon, "stop.fill");
    EXPECT_EQ(left.test.variant, TandrelButtonVariant::warning);
    EXPECT_TRUE(left.test.enabled);
    // The left side being under test leaves the right button at "Test". It is disabled because
    // rightID is unset.
    const auto right = speakerColumn(Side::right, inputs);
    EXPECT_EQ(right.test.title, "Test");
    EXPECT_EQ(right.test.icon, "speaker.wave.2.fill");
    EXPECT_FALSE(right.test.enabled);
    EXPECT_TRUE(right.groups.empty()); // "Scanning…"
}

TEST(SpeakerColumn, TappingTheSelectedRowUnassignsAndAnyOtherAssigns)
{
    ChannelColumnInputs inputs;
    // Two transports give two groups, which is what makes the titles appear: "A" ends up in
    // groups[0] and "B" in groups[1].
    inputs.discovered = {speaker("A"), speaker("B", Kind::bluetooth)};
    inputs.leftID = "A";
    const auto column = speakerColumn(Side::left, inputs);
    ASSERT_EQ(column.groups.size(), 2u);
    EXPECT_TRUE(column.showsGroupTitles);
    // An empty result means the side is to be unassigned. The row carries its own isSelected flag,
    // so the function needs no side or id besides it.
    EXPECT_EQ(selectionAfterTap(column.groups[0].rows[0]), std::nullopt);
    EXPECT_EQ(selectionAfterTap(column.groups[1].rows[0]), "B");
}

TEST(SpeakerRowHover, LeavingClearsOnlyTheRowsOwnKey)
{
    SpeakerRowHover hover;
    hover.enter("L:A");
    hover.enter("R:A"); // the next row entered before the first reported its leave
    // The stored key is already "R:A", so this late leave must not match. Clearing regardless of
    // the key would drop the highlight of the row the pointer is on.
    hover.leave("L:A");
    EXPECT_EQ(hover.key(), "R:A");
    hover.leave("R:A");
    EXPECT_EQ(hover.key(), std::nullopt);
}

TEST(SpeakersCard, EmptyStateRefreshAndPairMemoryFollowTheirInputs)
{
    SpeakersCardInputs inputs;
    auto card = speakersCard(inputs);
    EXPECT_TRUE(card.showsEmptyState);
    EXPECT_TRUE(card.showsLocalNetworkButton);
    EXPECT_FALSE(card.showsPairMemory);
    EXPECT_EQ(card.refreshTitle, "Refresh");
    // Browsing takes away the local network button, while refreshing changes the title and spins
    // the icon.
    inputs.isBrowsing = true;
    inputs.isRefreshing = true;
    card = speakersCard(inputs);
    EXPECT_FALSE(card.showsLocalNetworkButton);
    EXPECT_EQ(card.refreshTitle, "Scanning…");
    EXPECT_TRUE(card.refreshSpinning);

    // One selected side is enough to end the empty state, even with nothing newly discovered.
    inputs.leftSelected = true; // from the cache: the columns show
    inputs.hasPairKey = true;
    card = speakersCard(inputs);
    EXPECT_FALSE(card.showsEmptyState);
    EXPECT_TRUE(card.showsPairMemory);
    EXPECT_EQ(card.bookmarkSymbol, "bookmark");
    EXPECT_FALSE(card.showsReset);
    // The pair key alone shows the pair memory with an outlined bookmark. Only a saved profile
    // fills and accents it and brings the reset, as there is nothing to reset before.
    inputs.hasSavedProfile = true;
    card = speakersCard(inputs);
    EXPECT_EQ(card.bookmarkSymbol, "bookmark.fill");
    EXPECT_TRUE(card.bookmarkAccent);
    EXPECT_TRUE(card.showsReset);
}

TEST(SpeakersCard, TheBluetoothWarningNeedsTwoBluetoothSpeakers)
{
    const auto bt = speaker("b1", Kind::bluetooth);
    EXPECT_TRUE(bothSpeakersBluetooth(bt, speaker("b2", Kind::bluetooth)));
    EXPECT_FALSE(bothSpeakersBluetooth(bt, speaker("a")));
    // A side without a speaker counts as not Bluetooth, so a lone Bluetooth speaker gives no
    // warning.
    EXPECT_FALSE(bothSpeakersBluetooth(bt, std::nullopt));
    EXPECT_EQ(singleSpeakerModeDescription(SingleSpeakerMode::monoMixdown),
              "Sums Left and Right channels at constant power (-3 dB).");
}

} // namespace
} // namespace tandrel
