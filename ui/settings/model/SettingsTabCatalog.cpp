/*
 * Holds the fixed table of settings tabs and searches it for the sidebar. The title, icon and
 * keyword getters index the table by the tab's enum value, while settingsTabFromTitle() scans it
 * the other way. For a search, filteredSidebarSections() runs filterTabs() on each fixed section,
 * and that normalizes the query before matching it against titles and keywords. The table and the
 * sections are never changed once built, so callers share no mutable state here.
 */
#include "ui/settings/model/SettingsTabCatalog.h"

#include "coordinator/StereoCoordinator.h"
#include "core/AsciiCase.h"

#include <algorithm>
#include <array>

namespace tandrel {

namespace {

// The views point at string literals in kTabs, so the getters can return them without any lifetime
// concern.
struct TabEntry {
    SettingsTab tab;
    std::string_view title;
    std::string_view iconName;
    std::string_view keywords;
};

// The order must follow the enumerator values counted from 0, because entry() uses the value as an
// index. Keywords must stay lower case: filterTabs() lowers the query and the title but searches
// the keywords as written, so a capital letter here could never match.
constexpr std::array<TabEntry, 7> kTabs {{
    {SettingsTab::speakers, "Speakers & Sync", "hifispeaker.2.fill",
        "sync synchronization acoustic alignment popover menu latency video vlc iina delay offset echo microphone mic "
        "airplay bluetooth wired mono single channel speaker speakers left right mac calibration calibrate swap "
        "resync computer"},
    {SettingsTab::mixer, "Audio & Sources", "slider.horizontal.3",
        "volume balance left right master lossless alac pcm quality sample rate format stereo source app application "
        "audio routing spotify music popover mute badge single computer"},
    {SettingsTab::general, "General", "gearshape.fill",
        "launch startup login open stream resume connection headphones airpods pause silence idle sleep timer custom "
        "timeout notification alerts power"},
    {SettingsTab::shortcuts, "Keyboard Shortcuts", "keyboard.fill",
        "keyboard shortcut shortcuts hotkey key media keys play pause volume mute fine command option control "
        "modifier super alt ctrl"},
    {SettingsTab::automation, "Automation", "bolt.horizontal.fill",
        "url scheme tandrel calibrate raycast siri shortcuts automation cli scripting latency volume stream toggle"},
    {SettingsTab::permissions, "Permissions", "lock.shield.fill",
        "microphone mic audio capture screen recording local network accessibility media keys notification login "
        "items privacy security permissions"},
    {SettingsTab::support, "Support", "lifepreserver.fill",
        "bug issue report feature request help faq logs diagnostic diagnostics export support troubleshooting email"},
}};

const TabEntry& entry(SettingsTab tab)
{
    // The index is not range-checked, so a new SettingsTab value needs its entry in kTabs as well.
    return kTabs[static_cast<std::size_t>(tab)];
}

// Bytes of white space or a line break at the start of `text` (0 when there is none): ASCII
// ones, and in UTF-8 the next line, no-break space, line and paragraph separators.
std::size_t leadingBlank(std::string_view text)
{
    if (text.empty())
        return 0;
    // Plain char may be signed, in which case a byte such as 0xC2 would be negative and never
    // equal the constants below.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (text.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(text[1]) == 0x85
                                              || static_cast<unsigned char>(text[1]) == 0xA0))
        return 2;
    if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80
        && (static_cast<unsigned char>(text[2]) == 0xA8 || static_cast<unsigned char>(text[2]) == 0xA9))
        return 3;
    return 0;
}

// Tries the last 1, 2 and 3 bytes, the lengths leadingBlank() can report. For text ending in the
// bytes C2 A0, A0 alone is no blank, but the last two bytes are a no-break space, so the result is
// 2.
std::size_t trailingBlank(std::string_view text)
{
    for (std::size_t length : {1u, 2u, 3u}) {
        // The length must match exactly: the ending " x" begins with a blank of 1 byte, not 2, so
        // the x is not trimmed.
        if (text.size() >= length && leadingBlank(text.substr(text.size() - length)) == length)
            return length;
    }
    return 0;
}

} // namespace

std::string_view settingsTabTitle(SettingsTab tab)
{
    return entry(tab).title;
}

std::optional<SettingsTab> settingsTabFromTitle(std::string_view title)
{
    // The comparison is exact, including case, so "general" finds nothing while "General" does.
    for (const auto& tab : kTabs) {
        if (tab.title == title)
            return tab.tab;
    }
    return std::nullopt;
}

std::string_view settingsTabIconName(SettingsTab tab)
{
    return entry(tab).iconName;
}

std::string_view settingsTabSearchKeywords(SettingsTab tab)
{
    return entry(tab).keywords;
}

const std::vector<SettingsSidebarSection>& settingsSidebarSections()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<SettingsSidebarSection> sections {
        {"Audio", {SettingsTab::speakers, SettingsTab::mixer}},
        {"System", {SettingsTab::general, SettingsTab::shortcuts, SettingsTab::automation, SettingsTab::permissions}},
        {"Help", {SettingsTab::support}},
    };
    return sections;
}

std::string normalizedSearchQuery(std::string_view searchText)
{
    // Each pass removes one blank character of 1 to 3 bytes, and a result of 0 ends the loop. Text
    // made only of blanks ends up empty, which filterTabs() treats as no filter.
    while (auto n = leadingBlank(searchText))
        searchText.remove_prefix(n);
    while (auto n = trailingBlank(searchText))
        searchText.remove_suffix(n);
    return asciiLowercased(searchText);
}

std::vector<SettingsTab> filterTabs(const std::vector<SettingsTab>& tabs, std::string_view searchText)
{
    const auto query = normalizedSearchQuery(searchText);
    if (query.empty())
        return tabs;
    std::vector<SettingsTab> kept;
    for (auto tab : tabs) {
        // The query is matched as one substring, not word by word: "lossless alac" finds the mixer
        // tab because the keywords hold those words side by side, while "alac lossless" finds
        // nothing. A part of a word such as "calib" matches too.
        if (asciiLowercased(settingsTabTitle(tab)).find(query) != std::string::npos
            || settingsTabSearchKeywords(tab).find(query) != std::string_view::npos)
            kept.push_back(tab);
    }
    return kept;
}

std::vector<SettingsSidebarSection> filteredSidebarSections(std::string_view searchText)
{
    std::vector<SettingsSidebarSection> sections;
    for (const auto& section : settingsSidebarSections()) {
        auto tabs = filterTabs(section.tabs, searchText);
        if (!tabs.empty())
            sections.push_back({section.title, std::move(tabs)});
    }
    return sections;
}

bool isPresetSilenceMinutes(int minutes)
{
    // Searches the same list that fills the timeout menu, so the menu and this check cannot
    // disagree about what a preset is.
    const auto& presets = StereoCoordinator::availableSilenceMinuteOptions;
    return std::find(std::begin(presets), std::end(presets), minutes) != std::end(presets);
}

} // namespace tandrel
