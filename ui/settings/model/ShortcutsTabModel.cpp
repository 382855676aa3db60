/*
 * Supplies the rows of two shortcut lists: a fixed summary of media keys, and one recorder row per
 * customizable action, computed afresh from the stored shortcuts and the action being recorded.
 */
#include "ui/settings/model/ShortcutsTabModel.h"

namespace tandrel {

const std::vector<MediaShortcutSummaryRow>& mediaShortcutSummaryRows()
{
    static const std::vector<MediaShortcutSummaryRow> rows {
        {"Stream / Pause", false, {MacMediaKey::playPause}},
        {"Mute / Unmute", false, {MacMediaKey::mute}},
        {"Volume step", false, {MacMediaKey::volumeDown, MacMediaKey::volumeUp}},
        {"Fine volume step", true, {MacMediaKey::volumeDown, MacMediaKey::volumeUp}},
    };
    return rows;
}

std::vector<ShortcutRecorderRowModel> shortcutRecorderRows(const HotKeyShortcuts& shortcuts,
                                                           std::optional<HotKeyAction> recordingAction)
{
    std::vector<ShortcutRecorderRowModel> rows;
    for (HotKeyAction action : kCustomizableHotKeyActions) {
        const auto found = shortcuts.find(action);
        // An action missing from the map gets a row with no key combination. An empty
        // recordingAction equals no action, so no row is then marked as recording.
        rows.push_back({action, std::string(title(action)), std::string(subtitle(action)),
                        found == shortcuts.end() ? std::nullopt : std::optional<KeyCombo>(found->second),
                        recordingAction == action});
    }
    return rows;
}

} // namespace tandrel
