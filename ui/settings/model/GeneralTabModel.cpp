/*
 * Maps between the stored silence timeout with its custom flag and the tags of a menu, and words
 * the headphone subtitle. The caller keeps the flag and the minutes; selection() turns them into a
 * tag and choose() turns a picked tag back into them.
 */
#include "ui/settings/model/GeneralTabModel.h"

#include "coordinator/StereoCoordinator.h"
#include "ui/settings/model/SettingsTabCatalog.h"

namespace tandrel {

std::vector<SilenceTimeoutPicker::Item> SilenceTimeoutPicker::items()
{
    std::vector<Item> items;
    for (int minutes : StereoCoordinator::availableSilenceMinuteOptions)
        items.push_back({minutes, minutesTitle(minutes)});
    items.push_back({customTag, "Custom…"});
    return items;
}

std::string SilenceTimeoutPicker::minutesTitle(int minutes)
{
    return minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
}

bool SilenceTimeoutPicker::isCustomDuration(bool customSelected, int minutes)
{
    return customSelected || !isPresetSilenceMinutes(minutes);
}

int SilenceTimeoutPicker::selection(bool customSelected, int minutes)
{
    // With no custom flag, 10 is a preset and selects itself, while 7 matches no item and gives
    // customTag.
    return isCustomDuration(customSelected, minutes) ? customTag : minutes;
}

SilenceTimeoutPicker::Choice SilenceTimeoutPicker::choose(int tag)
{
    // No minutes come back here, so the stored timeout has nothing to replace it yet.
    if (tag == customTag)
        return {true, std::nullopt};
    return {false, tag};
}

std::string pauseForHeadphonesSubtitle(const std::optional<std::string>& headphoneName)
{
    if (headphoneName)
        return "Active: " + *headphoneName + ". Pauses speakers while headphones or AirPods are connected.";
    return "Pauses speakers while headphones or AirPods are connected, then resumes.";
}

} // namespace tandrel
