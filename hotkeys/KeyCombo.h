#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hotkeys/MacMediaKey.h"

namespace tandrel {

class KeyLayout;

// One key combination: a virtual key code and Carbon modifier bits (command 0x100, shift 0x200,
// option 0x800, control 0x1000). Any thread.
struct KeyCombo {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    bool operator==(const KeyCombo&) const = default;

    // "⌃⌥⇧⌘" for the bits set, always in that order.
    std::string modifierDisplayString() const;
    // The modifiers followed by the key's name: "⌃⌘Space".
    std::string displayString(const KeyLayout* layout) const;
    std::optional<MacMediaKey> mediaKey() const;
    std::optional<std::string_view> mediaSymbolName() const;

    // A fixed name for 22 keys ("Space", "F5", "Vol -"); else what the layout types there, in
    // upper case; else "Key(<code>)". A null layout gives the fixed names and the fallback.
    static std::string keyName(std::uint16_t keyCode, const KeyLayout* layout);
    // Framework modifier flags to Carbon bits; Caps Lock, function and keypad are dropped.
    static std::uint32_t carbonModifiersFrom(std::uint64_t modifierFlags);
};

} // namespace tandrel
