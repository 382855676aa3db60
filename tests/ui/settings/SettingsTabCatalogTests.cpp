/*
 * Checks the pure functions behind the settings sidebar: the mapping between tabs and titles, the
 * search over titles and keywords, the grouping of matches into sections, and the test for preset
 * silence durations. No window or application object is involved. Most cases sit in tables of
 * input and expected result, and each message names the input that failed.
 */
#include "ui/settings/model/SettingsTabCatalog.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Tabs = std::vector<SettingsTab>;
// The whole catalogue as a vector, used both as the list to filter and as the expected result of a
// blank query.
const Tabs kAll(std::begin(kAllSettingsTabs), std::end(kAllSettingsTabs));

TEST(SettingsTabCatalog, TitlesRoundTripAndOtherTextNamesNoTab)
{
    for (auto tab : kAllSettingsTabs)
        EXPECT_EQ(settingsTabFromTitle(settingsTabTitle(tab)), tab);
    // Titles are looked up exactly. A change of case, a trailing space or newline, or just part of
    // a title gives no tab, unlike the search below.
    for (const char* text : {"speakers & sync", "Speakers & Sync ", "", "speakers", "Support\n"})
        EXPECT_EQ(settingsTabFromTitle(text), std::nullopt) << text;
    EXPECT_EQ(settingsTabTitle(SettingsTab::mixer), "Audio & Sources");
    EXPECT_EQ(settingsTabIconName(SettingsTab::support), "lifepreserver.fill");
}

TEST(SettingsTabCatalog, SearchMatchesTitlesAndKeywordsAsOneTrimmedCaseFreeString)
{
    // A query is trimmed, then sought as one piece regardless of case: "& sync" is found inside
    // "Speakers & Sync", while "keys media" fails although "media keys" matches. Blank queries
    // keep all tabs, and bytes that are not UTF-8 match nothing instead of failing.
    const struct {
        const char* query;
        Tabs expected;
    } cases[] = {
        {"mic", {SettingsTab::speakers, SettingsTab::permissions}},
        {"  keyboard  ", {SettingsTab::shortcuts}},
        {"KEYBOARD", {SettingsTab::shortcuts}},
        {"media keys", {SettingsTab::shortcuts, SettingsTab::permissions}},
        {"keys media", {}},
        {"tandrel", {SettingsTab::automation}},
        {"  \n\t ", kAll},
        {"", kAll},
        {"\xC2\xA0sources\xE2\x80\xA8", {SettingsTab::mixer}}, // no-break space, line separator
        {"& sync", {SettingsTab::speakers}},
        {"ÉCHO", {}},
        {"\xFF\xFE", {}}, // not UTF-8
        {"permissions\r\n", {SettingsTab::permissions}},
        // The words the windows show on this desktop find their tabs too.
        {"computer", {SettingsTab::speakers, SettingsTab::mixer}},
        {"super", {SettingsTab::shortcuts}},
        {"Ctrl", {SettingsTab::shortcuts}},
        {"alt", {SettingsTab::shortcuts}},
        {"command", {SettingsTab::shortcuts}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterTabs(kAll, c.query), c.expected) << "query: " << c.query;
    // The order given is kept.
    EXPECT_EQ(filterTabs({SettingsTab::permissions, SettingsTab::speakers}, "mic"),
              (Tabs {SettingsTab::permissions, SettingsTab::speakers}));
}

TEST(SettingsTabCatalog, SectionsWithoutAMatchAreLeftOut)
{
    const auto mic = filteredSidebarSections("mic");
    ASSERT_EQ(mic.size(), 2u);
    // Equality covers the title and the remaining tabs: a section that stays is cut down to its
    // matches, so Audio holds Speakers alone.
    EXPECT_EQ(mic[0], (SettingsSidebarSection {"Audio", {SettingsTab::speakers}}));
    EXPECT_EQ(mic[1], (SettingsSidebarSection {"System", {SettingsTab::permissions}}));
    EXPECT_TRUE(filteredSidebarSections("nothing like this").empty());
    EXPECT_EQ(filteredSidebarSections(" "), settingsSidebarSections());
}

TEST(SettingsTabCatalog, OnlyTheMenuDurationsArePresets)
{
    // The other list takes neighbours such as 1 and 3, a plausible 45, and zero and a negative
    // number, so a mere range check would not pass.
    for (int minutes : {2, 5, 10, 15, 30, 60})
        EXPECT_TRUE(isPresetSilenceMinutes(minutes)) << minutes;
    for (int minutes : {0, 1, 3, 45, 600, -5})
        EXPECT_FALSE(isPresetSilenceMinutes(minutes)) << minutes;
}

} // namespace
} // namespace tandrel
