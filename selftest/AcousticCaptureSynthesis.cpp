/*
 * Builds a recording whose correct delays are known in advance, so that the analysis can be
 * measured against them. Noise fills the whole length first, then each side's chirp and its echo
 * are added at computed sample positions. The schedule is returned with the samples because the
 * analysis must work with the same timings.
 */
#include "selftest/AcousticCaptureSynthesis.h"

#include "calibration/AcousticSyncCalibrator.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tandrel {

namespace {

void addChirp(std::vector<float>& recording, const std::vector<float>& chirp, double atSample, float gain)
{
    // The position is rounded to a whole sample, which at 48000 Hz moves an arrival by about 0.01
    // ms at most. Samples are added to what is there, so overlapping chirps sum, and those outside
    // the recording are dropped.
    auto start = static_cast<std::int64_t>(std::llround(atSample));
    for (std::size_t i = 0; i < chirp.size(); ++i) {
        auto index = start + static_cast<std::int64_t>(i);
        if (index >= 0 && index < static_cast<std::int64_t>(recording.size()))
            recording[static_cast<std::size_t>(index)] += chirp[i] * gain;
    }
}

} // namespace

SynthesizedCapture synthesizeAcousticCapture(const SynthesizedRoom& room)
{
    CalibrationProbeSchedule schedule(room.involvesAirPlay, 1.0f, CalibrationChannelTarget::stereoPair);
    double rate = room.sampleRate;
    auto startSample = static_cast<std::int64_t>(std::llround(0.08 * rate));
    double span = schedule.totalCaptureDurationSec();
    double later = std::max(room.leftLatencyMs, room.rightLatencyMs) / 1000.0;
    auto length = static_cast<std::size_t>(startSample + std::llround((span + later + 0.1) * rate));

    std::vector<float> recording(length, 0.0f);
    std::mt19937 generator(0x7A4D);
    // noiseLevel must not be negative, since the distribution needs its lower bound at or below
    // the upper one; 0 gives silence.
    std::uniform_real_distribution<float> noise(-room.noiseLevel, room.noiseLevel);
    for (auto& sample : recording)
        sample = noise(generator);

    auto leftChirp = AcousticSyncCalibrator::generateLogChirp(rate, schedule.chirpDurationSec,
        AcousticSyncCalibrator::leftChirpF0, AcousticSyncCalibrator::leftChirpF1, schedule.chirpFadeSec, 1.0f);
    auto rightChirp = AcousticSyncCalibrator::generateLogChirp(rate, schedule.chirpDurationSec,
        AcousticSyncCalibrator::rightChirpF0, AcousticSyncCalibrator::rightChirpF1, schedule.chirpFadeSec, 1.0f);
    // At 48000 Hz a latency of 18 ms puts the chirp 864 samples after its scheduled time. An echo
    // delay of 4.2 ms is 201.6 samples; the fraction is kept until addChirp rounds the sum.
    double leftAt = startSample + (schedule.warmupDurationSec + room.leftLatencyMs / 1000.0) * rate;
    double rightAt = startSample + (schedule.warmupDurationSec + schedule.separationSec + room.rightLatencyMs / 1000.0) * rate;
    double echo = room.reflectionDelayMs / 1000.0 * rate;
    addChirp(recording, leftChirp, leftAt, room.leftGain);
    addChirp(recording, leftChirp, leftAt + echo, room.leftGain * room.reflectionGain);
    addChirp(recording, rightChirp, rightAt, room.rightGain);
    addChirp(recording, rightChirp, rightAt + echo, room.rightGain * room.reflectionGain);
    return {std::move(recording), startSample, std::move(schedule)};
}

} // namespace tandrel
