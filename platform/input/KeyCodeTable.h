#pragma once

#include <cstdint>
#include <optional>

namespace tandrel {

// Key combinations keep the virtual key codes of the keyboard they were designed on (0 is the
// key left of S, 49 the space bar, 111 F12); Linux names physical keys by evdev code, and X
// keycodes are evdev codes + 8. The table covers the letters, digits, punctuation, editing and
// arrow keys, the keypad, F1-F20 and the modifiers; any thread.
inline constexpr std::uint16_t kXKeycodeOffset = 8;

std::optional<std::uint16_t> evdevCodeForKeyCode(std::uint16_t keyCode);
std::optional<std::uint16_t> keyCodeForEvdevCode(std::uint16_t evdevCode);

} // namespace tandrel
