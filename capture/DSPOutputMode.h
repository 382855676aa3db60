#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

// What the speakers get: each its own channel, or both the sum of both channels at -3 dB while
// only one speaker plays.
enum class DSPOutputMode { stereo, monoFallback };

constexpr std::string_view rawValue(DSPOutputMode mode)
{
    switch (mode) {
    case DSPOutputMode::stereo:
        return "Stereo";
    case DSPOutputMode::monoFallback:
        return "Mono Channel";
    }
    return "";
}

constexpr std::optional<DSPOutputMode> dspOutputModeFromRawValue(std::string_view raw)
{
    for (auto mode : { DSPOutputMode::stereo, DSPOutputMode::monoFallback }) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace tandrel
