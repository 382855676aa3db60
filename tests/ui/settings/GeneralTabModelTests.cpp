#include "ui/settings/model/GeneralTabModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

constexpr int kCustom = SilenceTimeoutPicker::customTag;

// The menu reads "Custom…" when it was chosen or the minutes are no preset; the flag outlives a
// preset value that the stepper (or the coordinator) arrives at.
TEST(SilenceTimeoutPicker, SelectionFollowsTheFlagAndTheStoredMinutes)
{
    struct Case {
        bool customSelected;
        int minutes;
        int selection;
    };
    const Case cases[] = {
        {false, 7, kCustom},   // an older stored value
        {false, 10, 10},
        {true, 10, kCustom},   // "Custom…" chosen at 10: still custom, the stepper holds 10
        {true, 45, kCustom},
        {false, 600, kCustom}, // the coordinator's clamp of 999
        {false, 60, 60},
        {false, 1, kCustom},   // the stepper's lower end is no preset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(SilenceTimeoutPicker::selection(c.customSelected, c.minutes), c.selection);
        EXPECT_EQ(SilenceTimeoutPicker::isCustomDuration(c.customSelected, c.minutes), c.selection == kCustom);
    }
}

TEST(SilenceTimeoutPicker, PickingCustomStoresNothingAndAPresetClearsTheFlag)
{
    EXPECT_EQ(SilenceTimeoutPicker::choose(kCustom), (SilenceTimeoutPicker::Choice {true, std::nullopt}));
    EXPECT_EQ(SilenceTimeoutPicker::choose(30), (SilenceTimeoutPicker::Choice {false, 30}));

    std::vector<std::string> titles;
    for (const auto& item : SilenceTimeoutPicker::items())
        titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string> {"2 minutes", "5 minutes", "10 minutes", "15 minutes", "30 minutes",
                                                 "60 minutes", "Custom…"}));
    EXPECT_EQ(SilenceTimeoutPicker::items().back().tag, kCustom);
    EXPECT_EQ(SilenceTimeoutPicker::minutesTitle(1), "1 minute");
}

TEST(GeneralTabModel, HeadphoneSubtitleNamesTheDetectedHeadphones)
{
    EXPECT_EQ(pauseForHeadphonesSubtitle(std::string("AirPods Pro")),
              "Active: AirPods Pro. Pauses speakers while headphones or AirPods are connected.");
    EXPECT_EQ(pauseForHeadphonesSubtitle(std::nullopt),
              "Pauses speakers while headphones or AirPods are connected, then resumes.");
}

} // namespace
} // namespace tandrel
