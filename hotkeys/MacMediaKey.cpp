#include "hotkeys/MacMediaKey.h"

namespace tandrel {

std::uint16_t keyCode(MacMediaKey key)
{
    switch (key) {
    case MacMediaKey::playPause:
        return 100;
    case MacMediaKey::mute:
        return 109;
    case MacMediaKey::volumeDown:
        return 103;
    case MacMediaKey::volumeUp:
        return 111;
    }
    return 0;
}

std::string_view symbolName(MacMediaKey key)
{
    switch (key) {
    case MacMediaKey::playPause:
        return "playpause.fill";
    case MacMediaKey::mute:
        return "speaker.slash.fill";
    case MacMediaKey::volumeDown:
        return "speaker.wave.1.fill";
    case MacMediaKey::volumeUp:
        return "speaker.wave.3.fill";
    }
    return {};
}

std::string_view accessibilityLabel(MacMediaKey key)
{
    switch (key) {
    case MacMediaKey::playPause:
        return "Play/Pause";
    case MacMediaKey::mute:
        return "Mute";
    case MacMediaKey::volumeDown:
        return "Volume Down";
    case MacMediaKey::volumeUp:
        return "Volume Up";
    }
    return {};
}

std::optional<MacMediaKey> macMediaKeyFromKeyCode(std::uint16_t code)
{
    for (auto key : kAllMacMediaKeys) {
        if (keyCode(key) == code)
            return key;
    }
    return std::nullopt;
}

} // namespace tandrel
