#pragma once

#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "core/Result.h"

#include <memory>

namespace tandrel {

// What the calibration flows use below the coordinator: a microphone recorder for each pass and
// the analysis of what it recorded. makeRecorder: main thread; the analyses: any thread (the
// flows run them on a worker), so they touch no shared state.
class AcousticMeasurement {
public:
    using Recording = CoreAudioMicRecorder::Recording;

    virtual ~AcousticMeasurement() = default;
    virtual std::shared_ptr<CoreAudioMicRecorder> makeRecorder(const PhysicalMicrophoneDevice& device) = 0;
    virtual Result<AcousticSyncCalibrator::StereoAnalysis> analyzeRecording(
        const Recording& recording, const CalibrationProbeSchedule& schedule, double inputHardwareLatencyMs) const = 0;
    virtual Result<AcousticSyncCalibrator::SingleChannelAnalysis> analyzeSingleChannelRecording(
        const Recording& recording, const CalibrationProbeSchedule& schedule, bool isLeftChannel,
        double inputHardwareLatencyMs) const = 0;
};

} // namespace tandrel
