#pragma once

#include "coordinator/MicrophoneResolver.h"

#include <memory>

namespace tandrel {

class AudioHardware;

// The microphone seam over the calibration's own choice of microphone on the audio layer.
// Any thread (the reads block briefly on the audio layer).
class HardwareMicrophoneResolver final : public MicrophoneResolver {
public:
    explicit HardwareMicrophoneResolver(std::shared_ptr<AudioHardware> hardware);

    std::optional<PhysicalMicrophoneDevice> resolvePreferredPhysicalMicrophone(
        const std::set<std::string>& excludedOutputUIDs) const override;

private:
    const std::shared_ptr<AudioHardware> hardware_;
};

} // namespace tandrel
