#pragma once

#include <cstdint>
#include <string>

namespace tandrel {

// The user's keyboard layout, for naming keys: what a key types without modifiers.
class KeyLayout {
public:
    virtual ~KeyLayout() = default;
    // The UTF-8 text the key with this virtual key code types; empty when it types nothing or
    // the code is unknown.
    virtual std::string characterForKeyCode(std::uint16_t keyCode) const = 0;
};

} // namespace tandrel
