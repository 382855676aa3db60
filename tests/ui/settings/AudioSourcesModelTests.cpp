/*
 * Builds the inputs of audioSourceRows by hand, flattens the returned rows to strings and compares
 * whole lists, so a change in row order, count, text, style or selection fails a case. The first
 * row expected is the one for all system audio, followed by one row per application in input
 * order. Icons and symbols are not part of the flattened string, so a second test reads those from
 * the rows directly.
 */
#include "ui/settings/model/AudioSourcesModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// Title and id differ on purpose: "player" gets the display name "player name", so a row that
// showed the id instead would fail. Without an icon argument the icon stays unset, which differs
// from passing "", an icon with an empty name.
AudioRoutableApp app(std::string id, bool running, bool playing, std::optional<std::string> icon = std::nullopt)
{
    AudioRoutableApp result;
    result.id = id;
    result.displayName = id + " name";
    result.isProcessRunning = running;
    result.isPlayingOutputNow = playing;
    if (icon)
        result.icon = ApplicationIcon {*icon};
    return result;
}

// What each row reads: "title|status line|style|selected".
std::vector<std::string> read(const AudioSourcesInputs& inputs)
{
    // The style is written as its number and an unselected row ends in "-", so a paused editor row
    // reads "editor name|• Paused|" plus the plain number plus "|-".
    std::vector<std::string> lines;
    for (const AudioSourceRowModel& row : audioSourceRows(inputs))
        lines.push_back(row.title + "|" + row.statusLine() + "|" + std::to_string(int(row.statusStyle)) + "|"
                        + (row.isSelected ? "selected" : "-"));
    return lines;
}

// The enum values are converted here rather than written as digits, so reordering
// SourceStatusStyle does not break the expected strings.
constexpr int kPlaying = int(SourceStatusStyle::playing);
constexpr int kWaiting = int(SourceStatusStyle::waiting);
constexpr int kPlain = int(SourceStatusStyle::plain);

TEST(AudioSourcesModel, StatusAndSelectionOfEveryRow)
{
    // Three combinations of the two flags; the fourth, playing without running, has a case of its
    // own below.
    const std::vector<AudioRoutableApp> apps {app("player", true, true), app("editor", true, false),
                                              app("quit", false, false)};
    struct Case {
        const char* name;
        AudioSourcesInputs inputs;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"all audio, capturing, ids still in the selection: no application drawn selected",
         {AudioRoutingMode::allSystemAudio, {"player", "editor"}, apps, true},
         {"All Mac Audio|Playing|" + std::to_string(kPlaying) + "|selected",
          "player name|Playing|" + std::to_string(kPlaying) + "|-",
          "editor name|• Paused|" + std::to_string(kPlain) + "|-",
          "quit name|Waiting…|" + std::to_string(kWaiting) + "|-"}},
        {"an application that plays before its process counts as running: its waiting line is green",
         {AudioRoutingMode::selectedApps, {}, {app("early", false, true)}, false},
         {"All Mac Audio|• System output|" + std::to_string(kPlain) + "|-",
          "early name|Waiting…|" + std::to_string(kPlaying) + "|-"}},
        {"all audio, not capturing",
         {AudioRoutingMode::allSystemAudio, {}, {}, false},
         {"All Mac Audio|• System output|" + std::to_string(kPlain) + "|selected"}},
        {"selected applications: the set decides; all audio is never playing then",
         {AudioRoutingMode::selectedApps, {"editor", "gone"}, apps, true},
         {"All Mac Audio|• System output|" + std::to_string(kPlain) + "|-",
          "player name|Playing|" + std::to_string(kPlaying) + "|-",
          "editor name|• Paused|" + std::to_string(kPlain) + "|selected",
          "quit name|Waiting…|" + std::to_string(kWaiting) + "|-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.inputs), c.rows);
    }
}

TEST(AudioSourcesModel, IconsAndTiles)
{
    const auto rows = audioSourceRows({AudioRoutingMode::selectedApps, {},
                                       {app("with", true, false, "org.example.with"), app("without", true, false),
                                        app("blank", true, false, "")},
                                       false});
    // One row for all audio plus three applications. The assertion stops the test here, because
    // the lines below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].isAllAudio());
    EXPECT_EQ(rows[0].systemSymbol, "macbook");
    EXPECT_EQ(rows[0].iconName, std::nullopt);
    EXPECT_EQ(rows[1].iconName, "org.example.with");
    EXPECT_EQ(rows[1].id, "with");
    // No icon at all falls back to the "app.fill" symbol, just as the all audio row carries
    // "macbook" in place of an icon name.
    EXPECT_EQ(rows[2].iconName, std::nullopt);
    EXPECT_EQ(rows[2].systemSymbol, "app.fill");
    EXPECT_EQ(rows[3].iconName, std::nullopt); // an icon without a name draws the tile
}

} // namespace
} // namespace tandrel
