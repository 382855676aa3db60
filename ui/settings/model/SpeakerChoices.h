#pragma once

#include "coordinator/SingleSpeakerMode.h"
#include "core/AirPlaySpeaker.h"
#include "core/StreamTopologyState.h"
#include "ui/kit/ButtonStyle.h"
#include "ui/popover/model/SpeakerColumnModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// What the Speakers card shows: the two channel columns with their grouped speaker rows and the
// card's own rows. Plain values computed from discovery and coordinator state; any thread.

// The speakers a column offers, and their groups, are the popover's: `mergedSpeakerChoices`,
// `groupedSpeakerChoices`.

// "L:<id>" or "R:<id>": a row's hover key, unique across both columns.
std::string speakerRowKey(StereoChannelSide side, std::string_view speakerID);
std::string_view sideLetter(StereoChannelSide side);

struct SpeakerRowModel {
    AirPlaySpeaker speaker;
    std::string key;
    bool isSelected = false;
    bool isOnline = false;
    bool isAssignedToOpposite = false;

    std::string_view symbolName() const { return tandrel::symbolName(speaker.transportKind); }
    std::string_view statusText() const { return isOnline ? "Online" : "Offline"; }
    std::string transportText() const { return "· " + speaker.transportShortLabel(); }
    // "· R" in the left column, "· L" in the right one; empty unless held by the other side.
    std::string oppositeText(StereoChannelSide side) const;
};

struct SpeakerRowGroup {
    std::string title; // shown upper-cased, and only when the column has two or more groups
    std::vector<SpeakerRowModel> rows;
};

struct ChannelTestButton {
    std::string title; // "Test" / "Stop"
    std::string icon;
    TandrelButtonVariant variant = TandrelButtonVariant::secondary;
    bool enabled = false;
};

struct SpeakerColumnModel {
    StereoChannelSide side = StereoChannelSide::left;
    std::string badgeLetter;
    std::string title;
    ChannelTestButton test;
    std::vector<SpeakerRowGroup> groups; // none: "Scanning…"
    bool showsGroupTitles = false;
};

// What a column is built from.
struct ChannelColumnInputs {
    std::vector<AirPlaySpeaker> discovered;
    std::optional<std::string> leftID;
    std::optional<std::string> rightID;
    std::optional<AirPlaySpeaker> leftSelected; // discovery's speaker, else the cached one
    std::optional<AirPlaySpeaker> rightSelected;
    std::optional<StereoChannelSide> activeChannelTestSide;
};

SpeakerColumnModel speakerColumn(StereoChannelSide side, const ChannelColumnInputs& inputs);

// What tapping a row (or its radio) asks for: the selected speaker is unassigned, any other one
// assigned.
std::optional<std::string> selectionAfterTap(const SpeakerRowModel& row);

// The row under the pointer. Leaving a row clears the key only while it is still that row's, so a
// row entered before the previous one reported its leave keeps the highlight.
class SpeakerRowHover {
public:
    void enter(const std::string& key) { key_ = key; }
    void leave(const std::string& key)
    {
        if (key_ == key)
            key_.reset();
    }
    const std::optional<std::string>& key() const { return key_; }

private:
    std::optional<std::string> key_;
};

struct SpeakersCardInputs {
    bool discoveredAny = false;
    bool leftSelected = false;
    bool rightSelected = false;
    bool isBrowsing = false;
    bool isRefreshing = false;
    bool bothBluetooth = false;
    bool hasPairKey = false;
    bool hasSavedProfile = false;
};

struct SpeakersCardModel {
    bool showsEmptyState = false;
    bool showsLocalNetworkButton = false;
    bool showsBluetoothWarning = false;
    std::string refreshTitle; // "Refresh" / "Scanning…"
    bool refreshSpinning = false;
    bool showsPairMemory = false;
    std::string bookmarkSymbol; // "bookmark.fill" / "bookmark"
    bool bookmarkAccent = false;
    bool showsReset = false;
};

SpeakersCardModel speakersCard(const SpeakersCardInputs& inputs);

// The line under a "Single Speaker" choice.
std::string_view singleSpeakerModeDescription(SingleSpeakerMode mode);

// Both selected speakers exist and both are Bluetooth.
bool bothSpeakersBluetooth(const std::optional<AirPlaySpeaker>& left, const std::optional<AirPlaySpeaker>& right);

} // namespace tandrel
