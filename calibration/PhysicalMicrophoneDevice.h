#pragma once

#include "platform/audio/AudioTypes.h"

#include <string>

namespace tandrel {

// A microphone chosen for calibration, as read from the hardware when it was chosen.
struct PhysicalMicrophoneDevice {
    AudioObjectID deviceID = kAudioObjectUnknown;
    std::string uid;
    std::string name; // shown to the user and stored with the calibration
    double sampleRate = 0; // Hz
    FourCC transportType = audio_transport::kUnknown;
    bool isBuiltIn = false; // transport is built-in
    double inputHardwareLatencyMs = 0; // 0 ... 150

    bool operator==(const PhysicalMicrophoneDevice&) const = default;
};

} // namespace tandrel
