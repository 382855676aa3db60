/*
 * Checks how routing mode, capture state, the listed applications and the saved ids become source
 * rows, and which tints those rows take. The row for all system audio comes first, so applications
 * start at index 1, in the order they were passed in. The tint tests call the look functions
 * directly with selection, hover and scheme flags. The last test blends two such tints the way a
 * hover fade needs them.
 */
#include "ui/popover/model/SourceCardModel.h"

#include "tests/ui/popover/model/RoutableApps.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The display name is derived from the id, so "radio" becomes "radio App" and a test has one
// string to choose.
AudioRoutableApp app(const std::string& id, bool running, bool playing, std::optional<std::string> icon = {})
{
    return testing::routableApp(id, id + " App", running, playing, std::move(icon));
}

TEST(SourceCardModel, AllAudioRowFollowsRoutingAndCapture)
{
    struct Case {
        AudioRoutingMode mode;
        bool capturing;
        bool selected;
        SourceStatusDisplay status;
    };
    // Capture alone does not make this row "Playing". In the third row audio is being captured,
    // but from selected applications, so the row is neither selected nor playing.
    const Case cases[] = {
        {AudioRoutingMode::allSystemAudio, false, true, {SourceStatusKind::plain, "System output"}},
        {AudioRoutingMode::allSystemAudio, true, true, {SourceStatusKind::playing, "Playing"}},
        {AudioRoutingMode::selectedApps, true, false, {SourceStatusKind::plain, "System output"}},
    };
    for (const auto& c : cases) {
        const auto rows = sourceRows({c.mode, c.capturing, {}, {}});
        // With no applications passed in, the all-audio row is the only one. The check is fatal
        // because rows[0] is read next.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, "__all_mac__");
        EXPECT_EQ(rows[0].title, "All Mac Audio");
        EXPECT_EQ(rows[0].systemSymbol, "macbook");
        EXPECT_EQ(rows[0].isSelected, c.selected);
        EXPECT_EQ(rows[0].status, c.status);
    }
}

TEST(SourceCardModel, ApplicationRowsPlayingPausedWaitingAndSelection)
{
    // One application for each status: "radio" runs and plays, "notes" runs silently, "closed"
    // does not run. Selection is independent of status, so "closed" is selected while it waits.
    const auto rows = sourceRows({AudioRoutingMode::selectedApps, true,
                                  {app("radio", true, true, "radio-icon"), app("notes", true, false),
                                   app("closed", false, false, "")},
                                  {"radio", "closed"}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].status, (SourceStatusDisplay {SourceStatusKind::playing, "Playing"}));
    EXPECT_EQ(rows[2].status, (SourceStatusDisplay {SourceStatusKind::plain, "Paused"}));
    EXPECT_EQ(rows[3].status, (SourceStatusDisplay {SourceStatusKind::waiting, "Waiting\u2026"}));
    EXPECT_TRUE(rows[1].isSelected);
    EXPECT_FALSE(rows[2].isSelected);
    EXPECT_TRUE(rows[3].isSelected);
    EXPECT_EQ(rows[1].iconName, "radio-icon");
    EXPECT_EQ(rows[2].iconName, std::nullopt);
    EXPECT_EQ(rows[3].iconName, std::nullopt); // an empty name is no icon: the tile
    EXPECT_EQ(rows[2].systemSymbol, "app.fill");

    // Playing output before its process counts as running: still waiting here (the settings
    // window draws it green).
    EXPECT_EQ(sourceRows({AudioRoutingMode::selectedApps, true, {app("early", false, true)}, {}})[1].status,
              (SourceStatusDisplay {SourceStatusKind::waiting, "Waiting\u2026"}));

    // With all audio routed no application counts as chosen, whatever the saved set says.
    const auto all = sourceRows({AudioRoutingMode::allSystemAudio, false, {app("radio", true, true)}, {"radio"}});
    EXPECT_FALSE(all[1].isSelected);
}

TEST(SourceCardModel, RowAndRadioLooksBySelectionHoverAndScheme)
{
    // A selected row takes the accent role. An unselected one is white when the scheme flag is
    // true and black when it is false, and hover then raises the opacity alone: 0.025 to 0.06 on
    // white, 0.018 to 0.04 on black.
    EXPECT_EQ(sourceRowFill(true, true, true), (Tint {ColorRole::accent, 0.16}));
    EXPECT_EQ(sourceRowFill(true, false, false), (Tint {ColorRole::accent, 0.11}));
    EXPECT_EQ(sourceRowFill(false, true, true), (Tint {ColorRole::white, 0.06}));
    EXPECT_EQ(sourceRowFill(false, true, false), (Tint {ColorRole::black, 0.04}));
    EXPECT_EQ(sourceRowFill(false, false, true), (Tint {ColorRole::white, 0.025}));
    EXPECT_EQ(sourceRowFill(false, false, false), (Tint {ColorRole::black, 0.018}));
    // Unlike the fill, the border of an unselected row is white with the scheme flag false as
    // well.
    EXPECT_EQ(sourceRowBorder(false, false), (Tint {ColorRole::white, 0.25}));
    EXPECT_EQ(sourceTileFill(false, true), (Tint {ColorRole::white, 0.07}));
    EXPECT_EQ(radioIndicatorFill(true, false), (Tint {ColorRole::accent}));
    EXPECT_EQ(radioIndicatorFill(false, true), (Tint {ColorRole::white, 0.08}));
    EXPECT_EQ(radioIndicatorFill(false, false), (Tint {ColorRole::black, 0.06}));
    EXPECT_EQ(radioIndicatorBorder(true), (Tint {ColorRole::white, 0.35}));
    EXPECT_EQ(radioIndicatorBorder(false), (Tint {ColorRole::primary, 0.24}));
}

} // namespace
} // namespace tandrel

namespace tandrel {
namespace {

TEST(SourceCardModel, HoverFadesTheOpacityAndSwitchesRolesHalfway)
{
    // The two tints differ in hover alone and so share the white role, which leaves opacity as the
    // one thing to fade.
    const Tint away = sourceRowFill(false, false, true);
    const Tint hovered = sourceRowFill(false, true, true);
    // Both ends are compared exactly, so a finished fade must land on the target tint itself.
    EXPECT_EQ(blend(away, hovered, 0), away);
    EXPECT_EQ(blend(away, hovered, 1), hovered);
    EXPECT_DOUBLE_EQ(blend(away, hovered, 0.5).opacity, (0.025 + 0.06) / 2);
    // A role cannot be mixed, so it switches in one step, and 0.5 already belongs to the target:
    // 0.49 is still white, 0.5 is accent.
    EXPECT_EQ(blend({ColorRole::white, 0.1}, {ColorRole::accent, 1}, 0.49).role, ColorRole::white);
    EXPECT_EQ(blend({ColorRole::white, 0.1}, {ColorRole::accent, 1}, 0.5).role, ColorRole::accent);
}

} // namespace
} // namespace tandrel
