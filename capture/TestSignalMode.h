#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tandrel {

// What the capture engine emits: the captured audio, or a synthesized chime for checking the
// wiring and the left/right assignment of a pair. The raw value is also the display text and
// the identifier.
enum class TestSignalMode { systemAudio, alternatingStereo, leftChime, rightChime, stereoChord };

inline constexpr std::array<TestSignalMode, 5> kAllTestSignalModes
    = { TestSignalMode::systemAudio, TestSignalMode::alternatingStereo, TestSignalMode::leftChime,
          TestSignalMode::rightChime, TestSignalMode::stereoChord };

constexpr std::string_view rawValue(TestSignalMode mode)
{
    switch (mode) {
    case TestSignalMode::systemAudio:
        return "Audio Capture (CoreAudio Tap)";
    case TestSignalMode::alternatingStereo:
        return "Alternating L/R Stereo Test";
    case TestSignalMode::leftChime:
        return "Left Channel Test (Soft chime)";
    case TestSignalMode::rightChime:
        return "Right Channel Test (Soft chime)";
    case TestSignalMode::stereoChord:
        return "Stereo Chord Test (Cmaj9 chime)";
    }
    return "";
}

constexpr std::optional<TestSignalMode> testSignalModeFromRawValue(std::string_view raw)
{
    for (auto mode : kAllTestSignalModes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

} // namespace tandrel
