#pragma once

#include "hotkeys/HotKeyControl.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/KeyCombo.h"
#include "hotkeys/MacMediaKey.h"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// One line of the media-keys summary: a label and the badge's Shift flag and keys.
struct MediaShortcutSummaryRow {
    std::string label;
    bool includeShift = false;
    std::vector<MacMediaKey> mediaKeys;
};
// "Stream / Pause", "Mute / Unmute", "Volume step", "Fine volume step" (with Shift).
const std::vector<MediaShortcutSummaryRow>& mediaShortcutSummaryRows();

// One row of "Custom Shortcuts": a customisable action, its texts and what its recorder shows.
struct ShortcutRecorderRowModel {
    HotKeyAction action;
    std::string title;
    std::string subtitle;
    std::optional<KeyCombo> combo; // none when unassigned
    bool isRecording = false;

    bool operator==(const ShortcutRecorderRowModel&) const = default;
};
// The customisable actions in their order.
std::vector<ShortcutRecorderRowModel> shortcutRecorderRows(const HotKeyShortcuts& shortcuts,
                                                           std::optional<HotKeyAction> recordingAction);

} // namespace tandrel
