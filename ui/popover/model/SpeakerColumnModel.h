#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/StreamTopologyState.h"
#include "ui/popover/model/PopoverTint.h"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// Discovery's speakers in their order, and the side's remembered speaker last when it is not
// among them (so that it can still be picked and shows as chosen).
std::vector<AirPlaySpeaker> mergedSpeakerChoices(const std::vector<AirPlaySpeaker>& speakers,
                                                 const std::optional<AirPlaySpeaker>& including);

struct SpeakerGroup {
    std::string title; // "AirPlay", "Bluetooth", "This Mac & Wired"
    std::vector<AirPlaySpeaker> items;
};
// Non-empty groups in that order, list order kept inside each: the popover's menus and the
// settings' columns group alike.
std::vector<SpeakerGroup> groupedSpeakerChoices(const std::vector<AirPlaySpeaker>& merged);

// One speaker of a column's menu, with the id it had when the menu was built.
struct SpeakerMenuEntry {
    std::string speakerID;
    std::string title; // " (Offline)" appended when discovery does not list it now
    std::string symbolName; // the transport's symbol
    bool isChecked = false; // it is the side's assigned speaker

    bool operator==(const SpeakerMenuEntry&) const = default;
};

struct SpeakerMenuGroup {
    std::string title; // "AirPlay", "Bluetooth", "This Mac & Wired"
    std::vector<SpeakerMenuEntry> entries;

    bool operator==(const SpeakerMenuGroup&) const = default;
};

// A column's menu: the groups that have speakers (none: "Searching for speakers…"), then
// "Swap Left & Right" and, while the side has a speaker, "None".
struct SpeakerMenuModel {
    std::vector<SpeakerMenuGroup> groups;
    bool canSwap = false;
    bool offersNone = false;

    bool operator==(const SpeakerMenuModel&) const = default;
};

struct SpeakerColumnInputs {
    StereoChannelSide side = StereoChannelSide::left;
    std::vector<AirPlaySpeaker> discovered; // discovery's current list
    std::optional<AirPlaySpeaker> selectedSpeaker; // live, else remembered
    std::optional<std::string> leftSpeakerID;
    std::optional<std::string> rightSpeakerID;
};
SpeakerMenuModel speakerMenu(const SpeakerColumnInputs& inputs);

// The pill's name: the speaker's menu label, or "Choose…".
std::string speakerPillTitle(const std::optional<AirPlaySpeaker>& selectedSpeaker);
// What the pill shows where the title does not fit: the speaker's name alone, or "Choose…".
std::string speakerPillName(const std::optional<AirPlaySpeaker>& selectedSpeaker);
// The pill's tooltip: the speaker's menu label, or "Left speaker" / "Right speaker".
std::string speakerPillTooltip(const std::optional<AirPlaySpeaker>& selectedSpeaker, StereoChannelSide side);
// Connected: green; listed now: green at 0.75; remembered only: orange at 0.65; none: secondary at 0.3.
Tint speakerStateDot(bool isConnected, bool isOnline, bool hasSelection);

} // namespace tandrel
