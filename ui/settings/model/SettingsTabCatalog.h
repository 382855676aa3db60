#pragma once

#include "coordinator/SettingsTab.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The settings window's tabs as the sidebar lists them: titles, symbols, search words, sections.
// Plain values; any thread.

inline constexpr SettingsTab kAllSettingsTabs[] = {SettingsTab::speakers, SettingsTab::mixer, SettingsTab::general,
    SettingsTab::shortcuts, SettingsTab::automation, SettingsTab::permissions, SettingsTab::support};

// "Speakers & Sync", "Audio & Sources", ...: also the tab's raw value.
std::string_view settingsTabTitle(SettingsTab tab);
// Exactly a title; none for any other text.
std::optional<SettingsTab> settingsTabFromTitle(std::string_view title);
std::string_view settingsTabIconName(SettingsTab tab);
// Lower-case words separated by single spaces.
std::string_view settingsTabSearchKeywords(SettingsTab tab);

struct SettingsSidebarSection {
    std::string_view title;
    std::vector<SettingsTab> tabs;

    bool operator==(const SettingsSidebarSection&) const = default;
};

// "Audio", "System", "Help" with their tabs.
const std::vector<SettingsSidebarSection>& settingsSidebarSections();

// The search text as it is matched: white space and line breaks (also the Unicode ones) trimmed
// at both ends, ASCII letters lowered; other characters are kept as they are.
std::string normalizedSearchQuery(std::string_view searchText);
// The tabs, in the given order, whose title or keywords contain the whole query; all of them for
// an empty query.
std::vector<SettingsTab> filterTabs(const std::vector<SettingsTab>& tabs, std::string_view searchText);
// The sections with their matching tabs; a section left with none is dropped.
std::vector<SettingsSidebarSection> filteredSidebarSections(std::string_view searchText);

// Whether a silence timeout is one of the menu's presets (2, 5, 10, 15, 30, 60 minutes).
bool isPresetSilenceMinutes(int minutes);

} // namespace tandrel
