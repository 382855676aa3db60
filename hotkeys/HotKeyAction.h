#pragma once

#include "hotkeys/MacMediaKey.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel {

// What a global shortcut or a media key asks for. The declaration order is part of the
// contract: index + 1 is the action's Carbon hot-key identifier.
enum class HotKeyAction { toggleStream, volumeUp, volumeDown, toggleMute, volumeUpFine, volumeDownFine };

inline constexpr HotKeyAction kAllHotKeyActions[] = {HotKeyAction::toggleStream, HotKeyAction::volumeUp,
    HotKeyAction::volumeDown, HotKeyAction::toggleMute, HotKeyAction::volumeUpFine, HotKeyAction::volumeDownFine};
// The actions the settings window offers for custom shortcuts; the fine steps are reached with
// Shift on the linked media keys.
inline constexpr HotKeyAction kCustomizableHotKeyActions[] = {
    HotKeyAction::toggleStream, HotKeyAction::volumeUp, HotKeyAction::volumeDown, HotKeyAction::toggleMute};

// The case name, also the stored and encoded form ("toggleStream").
std::string_view rawValue(HotKeyAction action);
std::optional<HotKeyAction> hotKeyActionFromRawValue(std::string_view raw);

std::string_view title(HotKeyAction action);
std::string_view subtitle(HotKeyAction action);
// 1...6 in declaration order.
std::uint32_t carbonID(HotKeyAction action);
MacMediaKey mediaKey(HotKeyAction action);
std::string_view mediaSymbolName(HotKeyAction action);
// The identifier under which the action's linked F-key is registered (101...106).
std::uint32_t linkedFunctionKeyID(HotKeyAction action);

// The action of a registered identifier: its own carbonID or its linked F-key's; none for any
// other value.
std::optional<HotKeyAction> hotKeyActionFromCarbonID(std::uint32_t identifier);

} // namespace tandrel
