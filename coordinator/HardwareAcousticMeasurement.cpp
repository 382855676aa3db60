/*
 * Binds the acoustic measurement interface to the real audio layer. One method opens a recorder on
 * the shared hardware object; the other two unpack a recording and its probe schedule into the
 * arguments the calibrator's analyses take. The analyses never read hardware_, so their results
 * depend on nothing this object holds.
 */
#include "coordinator/HardwareAcousticMeasurement.h"

namespace tandrel {

HardwareAcousticMeasurement::HardwareAcousticMeasurement(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware))
{
}

std::shared_ptr<CoreAudioMicRecorder> HardwareAcousticMeasurement::makeRecorder(const PhysicalMicrophoneDevice& device)
{
    return CoreAudioMicRecorder::create(hardware_, device);
}

Result<AcousticSyncCalibrator::StereoAnalysis> HardwareAcousticMeasurement::analyzeRecording(
    const Recording& recording, const CalibrationProbeSchedule& schedule, double inputHardwareLatencyMs) const
{
    return AcousticSyncCalibrator::analyzeRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.separationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec, inputHardwareLatencyMs);
}

Result<AcousticSyncCalibrator::SingleChannelAnalysis> HardwareAcousticMeasurement::analyzeSingleChannelRecording(
    const Recording& recording, const CalibrationProbeSchedule& schedule, bool isLeftChannel,
    double inputHardwareLatencyMs) const
{
    // Unlike the stereo analysis, this passes no separationSec; isLeftChannel tells the calibrator
    // which of the two channels the recording is for.
    return AcousticSyncCalibrator::analyzeSingleChannelRecording(recording.samples, recording.sampleRate,
        recording.scheduleStartSample, schedule.warmupDurationSec, schedule.chirpDurationSec,
        schedule.maxPathLatencySec, isLeftChannel, inputHardwareLatencyMs);
}

} // namespace tandrel
