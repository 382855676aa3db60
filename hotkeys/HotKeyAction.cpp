/*
 * Answers questions about a HotKeyAction from one constant table, indexed by the action's position
 * in the enum. Text, media key and linked F-key identifier are read through row(), while the
 * Carbon identifier is computed from the position. The two reverse lookups scan the actions and
 * give nullopt when nothing matches.
 */
#include "hotkeys/HotKeyAction.h"

#include <cstddef>

namespace tandrel {
namespace {

struct ActionRow {
    std::string_view raw;
    std::string_view title;
    std::string_view subtitle;
    MacMediaKey mediaKey;
    std::uint32_t functionKeyID;
};

// In declaration order of HotKeyAction.
constexpr ActionRow kRows[] = {
    {"toggleStream", "Start or Stop Streaming",
        "Instantly starts or stops your speaker pair without opening the menu.", MacMediaKey::playPause, 101},
    {"volumeUp", "Increase Volume", "Raises volume by one standard step (1/16).", MacMediaKey::volumeUp, 104},
    {"volumeDown", "Decrease Volume", "Lowers volume by one standard step (1/16).", MacMediaKey::volumeDown, 103},
    {"toggleMute", "Mute", "Mutes or unmutes your speakers.", MacMediaKey::mute, 102},
    {"volumeUpFine", "Increase Volume (Fine Adjustment)", "Raises volume by a quarter step (1/64).",
        MacMediaKey::volumeUp, 106},
    {"volumeDownFine", "Decrease Volume (Fine Adjustment)", "Lowers volume by a quarter step (1/64).",
        MacMediaKey::volumeDown, 105},
};
// Catches a missing or extra row, but not rows in the wrong order, which would give an action its
// neighbour's data.
static_assert(std::size(kRows) == std::size(kAllHotKeyActions));

// The action must be a declared case, as the index is not checked.
const ActionRow& row(HotKeyAction action)
{
    return kRows[static_cast<std::size_t>(action)];
}

} // namespace

std::string_view rawValue(HotKeyAction action)
{
    return row(action).raw;
}

std::optional<HotKeyAction> hotKeyActionFromRawValue(std::string_view raw)
{
    for (auto action : kAllHotKeyActions) {
        if (row(action).raw == raw)
            return action;
    }
    return std::nullopt;
}

std::string_view title(HotKeyAction action)
{
    return row(action).title;
}

std::string_view subtitle(HotKeyAction action)
{
    return row(action).subtitle;
}

std::uint32_t carbonID(HotKeyAction action)
{
    return static_cast<std::uint32_t>(action) + 1;
}

MacMediaKey mediaKey(HotKeyAction action)
{
    return row(action).mediaKey;
}

std::string_view mediaSymbolName(HotKeyAction action)
{
    return symbolName(mediaKey(action));
}

std::uint32_t linkedFunctionKeyID(HotKeyAction action)
{
    return row(action).functionKeyID;
}

// The ranges 1 to 6 and 101 to 106 do not overlap, so an identifier matches at most one action.
// Both 2 and 104 give volumeUp; 0 gives nullopt.
std::optional<HotKeyAction> hotKeyActionFromCarbonID(std::uint32_t identifier)
{
    for (auto action : kAllHotKeyActions) {
        if (carbonID(action) == identifier || linkedFunctionKeyID(action) == identifier)
            return action;
    }
    return std::nullopt;
}

} // namespace tandrel
