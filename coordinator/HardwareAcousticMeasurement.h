/*
 * Declares the AcousticMeasurement that works on an AudioHardware, which its recorders share and
 * its analyses do without.
 */
#pragma once

#include "coordinator/AcousticMeasurement.h"

#include <memory>

namespace tandrel {

// Declaring the name is enough for a shared_ptr member, so includers do not pull in the audio
// layer.
class AudioHardware;

// The measurement over the audio layer: the landed recorder and the matched-filter analyses.
class HardwareAcousticMeasurement final : public AcousticMeasurement {
public:
    explicit HardwareAcousticMeasurement(std::shared_ptr<AudioHardware> hardware);

    std::shared_ptr<CoreAudioMicRecorder> makeRecorder(const PhysicalMicrophoneDevice& device) override;
    Result<AcousticSyncCalibrator::StereoAnalysis> analyzeRecording(const Recording& recording,
        const CalibrationProbeSchedule& schedule, double inputHardwareLatencyMs) const override;
    Result<AcousticSyncCalibrator::SingleChannelAnalysis> analyzeSingleChannelRecording(const Recording& recording,
        const CalibrationProbeSchedule& schedule, bool isLeftChannel, double inputHardwareLatencyMs) const override;

private:
    // Fixed at construction; shared ownership keeps the audio layer alive at least as long as this
    // object.
    const std::shared_ptr<AudioHardware> hardware_;
};

} // namespace tandrel
