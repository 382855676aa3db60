#pragma once

#include "calibration/PhysicalMicrophoneDevice.h"

#include <optional>
#include <set>
#include <string>

namespace tandrel {

// Picks the microphone a calibration would use. Any thread (the coordinator asks on its
// hardware queue).
class MicrophoneResolver {
public:
    virtual ~MicrophoneResolver() = default;
    // Skips the outputs with these device UIDs (the pair's own local speakers).
    virtual std::optional<PhysicalMicrophoneDevice> resolvePreferredPhysicalMicrophone(
        const std::set<std::string>& excludedOutputUIDs) const = 0;
};

} // namespace tandrel
