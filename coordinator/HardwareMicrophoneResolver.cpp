/*
 * Forwards the microphone choice to the calibrator, so both follow one rule. The constructor needs
 * a non-null hardware pointer, because resolving dereferences it unchecked.
 */
#include "coordinator/HardwareMicrophoneResolver.h"

#include "calibration/AcousticSyncCalibrator.h"

namespace tandrel {

HardwareMicrophoneResolver::HardwareMicrophoneResolver(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware))
{
}

std::optional<PhysicalMicrophoneDevice> HardwareMicrophoneResolver::resolvePreferredPhysicalMicrophone(
    const std::set<std::string>& excludedOutputUIDs) const
{
    return AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hardware_, excludedOutputUIDs);
}

} // namespace tandrel
