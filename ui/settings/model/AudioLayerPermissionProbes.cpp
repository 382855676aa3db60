/*
 * Fills two permission probes with closures that ask the audio layer afresh on each call.
 */
#include "ui/settings/model/AudioLayerPermissionProbes.h"

#include "capture/AudioCaptureEngine.h"
#include "coordinator/HardwareMicrophoneResolver.h"

namespace tandrel {

PermissionProbes audioLayerPermissionProbes(std::shared_ptr<AudioHardware> hardware,
                                            std::function<std::set<std::string>()> excludedOutputUIDs)
{
    PermissionProbes probes;
    // The captured pointer keeps the hardware alive as long as the probe, and must not be null.
    probes.audioCapture = [hardware] { return AudioCaptureEngine::checkAudioCapturePermission(*hardware); };
    // The excluded outputs are fetched on each call, so later changes count; an empty function
    // excludes none.
    probes.microphoneAvailable = [hardware, excluded = std::move(excludedOutputUIDs)] {
        return HardwareMicrophoneResolver(hardware)
            .resolvePreferredPhysicalMicrophone(excluded ? excluded() : std::set<std::string> {})
            .has_value();
    };
    return probes;
}

} // namespace tandrel
