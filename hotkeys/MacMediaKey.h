#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel {

// The four media keys, each on the F-key that bears it.
enum class MacMediaKey { playPause, mute, volumeDown, volumeUp };

inline constexpr MacMediaKey kAllMacMediaKeys[] = {
    MacMediaKey::playPause, MacMediaKey::mute, MacMediaKey::volumeDown, MacMediaKey::volumeUp};

// Virtual key code of the key's F-key: 100 (F8), 109 (F10), 103 (F11), 111 (F12).
std::uint16_t keyCode(MacMediaKey key);
std::string_view symbolName(MacMediaKey key);
std::string_view accessibilityLabel(MacMediaKey key);
std::optional<MacMediaKey> macMediaKeyFromKeyCode(std::uint16_t keyCode);

} // namespace tandrel
