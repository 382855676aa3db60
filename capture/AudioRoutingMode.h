#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

// Which audio the capture takes; the raw value is what the user defaults store.
enum class AudioRoutingMode { allSystemAudio, selectedApps };

constexpr std::string_view rawValue(AudioRoutingMode mode)
{
    switch (mode) {
    case AudioRoutingMode::allSystemAudio:
        return "all";
    case AudioRoutingMode::selectedApps:
        return "selected";
    }
    return "";
}

constexpr std::optional<AudioRoutingMode> audioRoutingModeFromRawValue(std::string_view raw)
{
    for (auto mode : { AudioRoutingMode::allSystemAudio, AudioRoutingMode::selectedApps }) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace tandrel
