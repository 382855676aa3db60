/*
 * Builds what the Speakers card displays from discovery results and the current left and right
 * selection. speakerColumn runs once per side on the same ChannelColumnInputs, swapping which
 * selection counts as its own and which as the opposite one. Each row carries its flags and a key
 * prefixed with the side, and selectionAfterTap later turns a tapped row into the new selection.
 * The functions hold no state, so a changed input needs a fresh call.
 */
#include "ui/settings/model/SpeakerChoices.h"

#include <algorithm>

namespace tandrel {

std::string_view sideLetter(StereoChannelSide side)
{
    return side == StereoChannelSide::left ? "L" : "R";
}

std::string speakerRowKey(StereoChannelSide side, std::string_view speakerID)
{
    return std::string(sideLetter(side)) + ":" + std::string(speakerID);
}

std::string SpeakerRowModel::oppositeText(StereoChannelSide side) const
{
    if (!isAssignedToOpposite)
        return {};
    const auto other = side == StereoChannelSide::left ? StereoChannelSide::right : StereoChannelSide::left;
    return "· " + std::string(sideLetter(other));
}

SpeakerColumnModel speakerColumn(StereoChannelSide side, const ChannelColumnInputs& inputs)
{
    const bool left = side == StereoChannelSide::left;
    // From here on the code is the same for both sides: "selected" means this column's speaker and
    // "other" the opposite column's.
    const auto& selectedID = left ? inputs.leftID : inputs.rightID;
    const auto& otherID = left ? inputs.rightID : inputs.leftID;
    const auto& selected = left ? inputs.leftSelected : inputs.rightSelected;

    SpeakerColumnModel column;
    column.side = side;
    column.badgeLetter = sideLetter(side);
    column.title = left ? "Left Channel" : "Right Channel";
    // An empty optional compares unequal to either side, so with no test running both columns
    // offer "Test".
    const bool testing = inputs.activeChannelTestSide == side;
    column.test = testing ? ChannelTestButton {"Stop", "stop.fill", TandrelButtonVariant::warning, true}
                          : ChannelTestButton {"Test", "speaker.wave.2.fill", TandrelButtonVariant::secondary, true};
    // Replaces the true given in both initialisers: without a speaker ID on this side there is
    // nothing to test.
    column.test.enabled = selectedID.has_value();

    for (auto& group : groupedSpeakerChoices(mergedSpeakerChoices(inputs.discovered, selected))) {
        SpeakerRowGroup rows {group.title, {}};
        for (auto& speaker : group.items) {
            SpeakerRowModel row {speaker, speakerRowKey(side, speaker.id())};
            row.isSelected = selectedID == speaker.id();
            // The selected speaker is merged into the choices and may be a cached one, so being
            // listed does not prove it is online; only a match in discovered does.
            row.isOnline = std::any_of(inputs.discovered.begin(), inputs.discovered.end(),
                                       [&](const AirPlaySpeaker& s) { return s.id() == speaker.id(); });
            // Selection in this column wins. If both sides hold speaker "A", its row is selected
            // in each column and neither carries the opposite-side mark.
            row.isAssignedToOpposite = !row.isSelected && otherID == speaker.id();
            rows.rows.push_back(std::move(row));
        }
        column.groups.push_back(std::move(rows));
    }
    column.showsGroupTitles = column.groups.size() >= 2;
    return column;
}

std::optional<std::string> selectionAfterTap(const SpeakerRowModel& row)
{
    // An empty result means unassign, not "no change".
    if (row.isSelected)
        return std::nullopt;
    return row.speaker.id();
}

SpeakersCardModel speakersCard(const SpeakersCardInputs& inputs)
{
    SpeakersCardModel card;
    card.showsEmptyState = !inputs.discoveredAny && !inputs.leftSelected && !inputs.rightSelected;
    // Tied to the empty state, so the button goes away as soon as a speaker is discovered or
    // selected, and also while browsing is active.
    card.showsLocalNetworkButton = card.showsEmptyState && !inputs.isBrowsing;
    card.showsBluetoothWarning = inputs.bothBluetooth;
    card.refreshTitle = inputs.isRefreshing ? "Scanning…" : "Refresh";
    card.refreshSpinning = inputs.isRefreshing;
    card.showsPairMemory = inputs.hasPairKey;
    card.bookmarkSymbol = inputs.hasSavedProfile ? "bookmark.fill" : "bookmark";
    card.bookmarkAccent = inputs.hasSavedProfile;
    card.showsReset = inputs.hasSavedProfile;
    return card;
}

std::string_view singleSpeakerModeDescription(SingleSpeakerMode mode)
{
    return mode == SingleSpeakerMode::monoMixdown ? "Sums Left and Right channels at constant power (-3 dB)."
                                                  : "Outputs only the Left or Right channel assigned to the speaker.";
}

bool bothSpeakersBluetooth(const std::optional<AirPlaySpeaker>& left, const std::optional<AirPlaySpeaker>& right)
{
    // Both optionals are tested before either is dereferenced, so a missing speaker gives false.
    return left && right && left->transportKind == SpeakerTransportKind::bluetooth
        && right->transportKind == SpeakerTransportKind::bluetooth;
}

} // namespace tandrel
