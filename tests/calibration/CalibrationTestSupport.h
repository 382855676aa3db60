/*
 * Renders a calibration probe through a simulated room offline and hands the recording to the
 * analysis, so tests can compare measured arrivals with the latencies they set. A test builds a
 * room, recordProbe turns it into a RoomTake, and analyzeStereo or analyzeOneSide reads that take.
 * The take keeps schedule and recording together because the analysis needs the timings the probe
 * was built with.
 */
#pragma once

#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "platform/audio/SimulatedRoom.h"

namespace tandrel::testing {

// A probe played in an offline room and recorded from `leadInSec` before its first frame until
// its capture duration (plus a margin) has passed.
struct RoomTake {
    CalibrationProbeSchedule schedule;
    SimulatedRoom::Recording recording;
};

inline RoomTake recordProbe(const SimulatedRoom::Description& room, bool involvesAirPlay,
    CalibrationChannelTarget target = CalibrationChannelTarget::stereoPair, float amplitude = 0.5f,
    double leadInSec = 0.1)
{
    CalibrationProbeSchedule schedule(involvesAirPlay, amplitude, target);
    // The capture ends 0.2 s after the schedule's own duration, counted from the probe's first
    // frame, so a longer lead-in lengthens the recording without shortening the tail.
    auto recording = SimulatedRoom::render(room, SimulatedRoom::splitStereo(schedule.interleavedStereo44k1),
        schedule.sampleRate, leadInSec, leadInSec + schedule.totalCaptureDurationSec() + 0.2);
    // The schedule is moved only now, as the render above still reads its samples and rate.
    return { std::move(schedule), std::move(recording) };
}

inline Result<AcousticSyncCalibrator::StereoAnalysis> analyzeStereo(
    const RoomTake& take, double inputHardwareLatencyMs = 0)
{
    const auto& s = take.schedule;
    // originSample goes in as the schedule's start, so the lead-in does not count towards the
    // arrivals.
    return AcousticSyncCalibrator::analyzeRecording(take.recording.samples, take.recording.sampleRate,
        take.recording.originSample, s.warmupDurationSec, s.separationSec, s.chirpDurationSec, s.maxPathLatencySec,
        inputHardwareLatencyMs);
}

inline Result<AcousticSyncCalibrator::SingleChannelAnalysis> analyzeOneSide(
    const RoomTake& take, bool isLeft, double inputHardwareLatencyMs = 0)
{
    const auto& s = take.schedule;
    return AcousticSyncCalibrator::analyzeSingleChannelRecording(take.recording.samples, take.recording.sampleRate,
        take.recording.originSample, s.warmupDurationSec, s.chirpDurationSec, s.maxPathLatencySec, isLeft,
        inputHardwareLatencyMs);
}

// A room of two speakers, single paths.
inline SimulatedRoom::Description twoSpeakerRoom(double leftMs, double rightMs, double micRate = 48000,
    float leftGain = 0.8f, float rightGain = 0.8f)
{
    SimulatedRoom::Description room;
    room.speakers = { { true, leftMs, leftGain, {} }, { true, rightMs, rightGain, {} } };
    room.microphone.sampleRate = micRate;
    return room;
}

} // namespace tandrel::testing
