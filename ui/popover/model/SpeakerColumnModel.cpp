/*
 * Builds the speaker menu for one stereo side, and the texts and state dot that describe the
 * side's speaker. speakerMenu joins the discovered speakers with the side's own one, splits them
 * by transport, then marks entries as checked or offline. The merging and grouping steps are
 * separate functions because the settings window groups speakers the same way. No state is kept
 * between calls.
 */
#include "ui/popover/model/SpeakerColumnModel.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tandrel {

namespace {

struct GroupRule {
    const char* title;
    bool (*holds)(SpeakerTransportKind);
};
// Table order is menu order. The rules do not overlap, so a speaker lands in one group at most,
// and a transport kind that no rule accepts is left out of the menu.
constexpr GroupRule kGroups[] = {
    {"AirPlay", [](SpeakerTransportKind kind) { return kind == SpeakerTransportKind::airPlay; }},
    {"Bluetooth", [](SpeakerTransportKind kind) { return kind == SpeakerTransportKind::bluetooth; }},
    {"This Mac & Wired",
     [](SpeakerTransportKind kind) {
         return kind == SpeakerTransportKind::wired || kind == SpeakerTransportKind::localBuiltIn;
     }},
};

} // namespace

std::vector<AirPlaySpeaker> mergedSpeakerChoices(const std::vector<AirPlaySpeaker>& speakers,
                                                 const std::optional<AirPlaySpeaker>& including)
{
    auto merged = speakers;
    // Speakers are compared by id, so when both lists hold the same one, discovery's copy is kept
    // and no second entry appears.
    if (including && std::none_of(merged.begin(), merged.end(), [&](const auto& s) { return s.id() == including->id(); }))
        merged.push_back(*including);
    return merged;
}

std::vector<SpeakerGroup> groupedSpeakerChoices(const std::vector<AirPlaySpeaker>& merged)
{
    std::vector<SpeakerGroup> groups;
    for (const auto& rule : kGroups) {
        SpeakerGroup group {rule.title, {}};
        std::copy_if(merged.begin(), merged.end(), std::back_inserter(group.items),
                     [&](const AirPlaySpeaker& speaker) { return rule.holds(speaker.transportKind); });
        if (!group.items.empty())
            groups.push_back(std::move(group));
    }
    return groups;
}

SpeakerMenuModel speakerMenu(const SpeakerColumnInputs& inputs)
{
    const auto& assigned = inputs.side == StereoChannelSide::left ? inputs.leftSpeakerID : inputs.rightSpeakerID;
    // These ids come from discovery alone, before the merge, so the speaker added by the merge can
    // be told apart. With A and B discovered and C selected, the menu lists all three and only C
    // gets the offline suffix.
    std::set<std::string> currentIDs;
    for (const auto& speaker : inputs.discovered)
        currentIDs.insert(speaker.id());

    SpeakerMenuModel menu;
    for (const auto& group : groupedSpeakerChoices(mergedSpeakerChoices(inputs.discovered, inputs.selectedSpeaker))) {
        SpeakerMenuGroup entries {group.title, {}};
        for (const auto& speaker : group.items) {
            auto title = speaker.menuDisplayLabel();
            if (!currentIDs.contains(speaker.id()))
                title += " (Offline)";
            // The check mark follows the assigned id, not selectedSpeaker. An empty optional
            // equals no string, so a side without a speaker has no checked entry.
            entries.entries.push_back(
                {speaker.id(), title, std::string(speaker.symbolName()), assigned == speaker.id()});
        }
        menu.groups.push_back(std::move(entries));
    }
    // One assigned side is enough to swap: the speaker then moves across and leaves its old side
    // empty.
    menu.canSwap = inputs.leftSpeakerID || inputs.rightSpeakerID;
    menu.offersNone = assigned.has_value();
    return menu;
}

std::string speakerPillTitle(const std::optional<AirPlaySpeaker>& selectedSpeaker)
{
    return selectedSpeaker ? selectedSpeaker->menuDisplayLabel() : "Choose\u2026";
}

std::string speakerPillName(const std::optional<AirPlaySpeaker>& selectedSpeaker)
{
    return selectedSpeaker ? selectedSpeaker->displayName() : speakerPillTitle(selectedSpeaker);
}

std::string speakerPillTooltip(const std::optional<AirPlaySpeaker>& selectedSpeaker, StereoChannelSide side)
{
    if (selectedSpeaker)
        return selectedSpeaker->menuDisplayLabel();
    return side == StereoChannelSide::left ? "Left speaker" : "Right speaker";
}

Tint speakerStateDot(bool isConnected, bool isOnline, bool hasSelection)
{
    // The first test that holds wins, so a connected speaker gets full green even when discovery
    // does not list it.
    if (isConnected)
        return {ColorRole::green};
    if (isOnline)
        return {ColorRole::green, 0.75};
    if (hasSelection)
        return {ColorRole::orange, 0.65};
    return {ColorRole::secondary, 0.3};
}

} // namespace tandrel
