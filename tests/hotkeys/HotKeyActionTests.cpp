/*
 * Pins down the fixed tables behind the actions: names, titles, identifiers, media keys and
 * symbols. Lookups are checked in both directions, because stored shortcuts come back by name and
 * pressed hot keys by identifier. The values that get stored or registered must stay as they are,
 * or existing data and incoming identifiers would lead to other actions.
 */
#include "hotkeys/HotKeyAction.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(HotKeyAction, PropertiesFollowTheDeclarationOrder)
{
    struct Row {
        HotKeyAction action;
        std::string_view raw;
        std::string_view title;
        std::uint32_t carbonID;
        MacMediaKey mediaKey;
        std::string_view symbol;
    };
    const Row rows[] = {
        {HotKeyAction::toggleStream, "toggleStream", "Start or Stop Streaming", 1, MacMediaKey::playPause,
            "playpause.fill"},
        {HotKeyAction::volumeUp, "volumeUp", "Increase Volume", 2, MacMediaKey::volumeUp, "speaker.wave.3.fill"},
        {HotKeyAction::volumeDown, "volumeDown", "Decrease Volume", 3, MacMediaKey::volumeDown, "speaker.wave.1.fill"},
        {HotKeyAction::toggleMute, "toggleMute", "Mute", 4, MacMediaKey::mute, "speaker.slash.fill"},
        {HotKeyAction::volumeUpFine, "volumeUpFine", "Increase Volume (Fine Adjustment)", 5, MacMediaKey::volumeUp,
            "speaker.wave.3.fill"},
        {HotKeyAction::volumeDownFine, "volumeDownFine", "Decrease Volume (Fine Adjustment)", 6,
            MacMediaKey::volumeDown, "speaker.wave.1.fill"},
    };
    // Must stop the test on a mismatch, as the loop below uses one index for both arrays.
    ASSERT_EQ(std::size(rows), std::size(kAllHotKeyActions));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        // The list order and the identifiers go together: the action at index i has identifier i +
        // 1.
        EXPECT_EQ(kAllHotKeyActions[i], row.action);
        EXPECT_EQ(rawValue(row.action), row.raw);
        EXPECT_EQ(hotKeyActionFromRawValue(row.raw), row.action);
        EXPECT_EQ(title(row.action), row.title);
        EXPECT_EQ(carbonID(row.action), row.carbonID);
        EXPECT_EQ(mediaKey(row.action), row.mediaKey);
        EXPECT_EQ(mediaSymbolName(row.action), row.symbol);
    }
    EXPECT_EQ(subtitle(HotKeyAction::volumeDownFine), "Lowers volume by a quarter step (1/64).");
    // The two fine volume actions account for the difference from the six in the full list.
    EXPECT_EQ(std::size(kCustomizableHotKeyActions), 4u);
    // Names are matched with exact case.
    EXPECT_EQ(hotKeyActionFromRawValue("ToggleStream"), std::nullopt);
}

TEST(HotKeyAction, IdentifiersMapBackToTheirAction)
{
    // Identifiers 1 to 6 belong to custom shortcuts and 101 to 106 to linked keys. The second
    // range has its own order, so subtracting 100 does not work: 102 is toggleMute, while 2 is
    // volumeUp. The last four values lie just outside the two ranges.
    const std::pair<std::uint32_t, std::optional<HotKeyAction>> cases[] = {
        {1, HotKeyAction::toggleStream}, {101, HotKeyAction::toggleStream},
        {2, HotKeyAction::volumeUp}, {104, HotKeyAction::volumeUp},
        {3, HotKeyAction::volumeDown}, {103, HotKeyAction::volumeDown},
        {4, HotKeyAction::toggleMute}, {102, HotKeyAction::toggleMute},
        {5, HotKeyAction::volumeUpFine}, {106, HotKeyAction::volumeUpFine},
        {6, HotKeyAction::volumeDownFine}, {105, HotKeyAction::volumeDownFine},
        {0, std::nullopt}, {7, std::nullopt}, {100, std::nullopt}, {107, std::nullopt},
    };
    for (const auto& [identifier, action] : cases)
        EXPECT_EQ(hotKeyActionFromCarbonID(identifier), action) << identifier;
}

TEST(MacMediaKey, KeyCodesMapBothWays)
{
    // Holds only while no two media keys share a key code.
    for (auto key : kAllMacMediaKeys)
        EXPECT_EQ(macMediaKeyFromKeyCode(keyCode(key)), key);
    EXPECT_EQ(keyCode(MacMediaKey::playPause), 100);
    EXPECT_EQ(accessibilityLabel(MacMediaKey::volumeDown), "Volume Down");
    // 101 is a linked identifier but not a media key code; the two number spaces are separate.
    EXPECT_EQ(macMediaKeyFromKeyCode(101), std::nullopt);
}

} // namespace
} // namespace tandrel
