/*
 * Builds the stereo probe that a calibration plays: a quiet tone from the first frame on each
 * driven side, the left chirp after the warm-up and the right chirp one separation later. The
 * constructor does all the work; the target and the AirPlay flag set the timing, which in turn
 * sets the buffer's length and the chirps' positions. A side that is not driven stays at zero.
 */
#include "calibration/CalibrationProbeSchedule.h"

#include "calibration/AcousticSyncCalibrator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace tandrel {

namespace {

constexpr double kRate = 44100;
// The warm-up tone: 0.13 s of 220 Hz at 0.01 with 20 ms raised-cosine fades.
constexpr std::size_t kToneFrames = 5733;
constexpr std::size_t kToneFadeFrames = 882;
constexpr double kToneHz = 220;
constexpr float kToneLevel = 0.01f;

// Needs i below kToneFrames, which the caller's loop ensures; beyond it the unsigned subtraction
// would wrap. The weight is 0 at both the first and the last frame.
float toneEnvelope(std::size_t i)
{
    const double pi = std::numbers::pi;
    if (i < kToneFadeFrames)
        return float((1 - std::cos(pi * double(i) / double(kToneFadeFrames))) * 0.5);
    if (i >= kToneFrames - kToneFadeFrames)
        return float((1 - std::cos(pi * double(kToneFrames - 1 - i) / double(kToneFadeFrames))) * 0.5);
    return 1.0f;
}

// Overwrites samples instead of adding to them, and drops whatever would run past the end of the
// buffer.
void writeChannel(std::vector<float>& interleaved, int channel, std::size_t firstFrame, const std::vector<float>& mono)
{
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t k = 0; k < mono.size() && firstFrame + k < frames; ++k)
        interleaved[2 * (firstFrame + k) + std::size_t(channel)] = mono[k];
}

} // namespace

CalibrationProbeSchedule::CalibrationProbeSchedule(
    bool involvesAirPlay, float chirpAmplitude, CalibrationChannelTarget target)
    : target(target)
    , separationSec(target != CalibrationChannelTarget::stereoPair ? 0.0 : involvesAirPlay ? 1.35 : 0.55)
    , tailCaptureSec(involvesAirPlay ? 2.45 : 0.85)
    , maxPathLatencySec(involvesAirPlay ? 2.35 : 0.72)
    , chirpAmplitude(chirpAmplitude)
{
    const bool left = target != CalibrationChannelTarget::rightOnly;
    const bool right = target != CalibrationChannelTarget::leftOnly;
    // A one-sided probe has a separation of 0 and is shorter by that much.
    const auto frames = std::size_t(std::round(
        (((separationSec + warmupDurationSec) + chirpDurationSec) + emitPostSilenceSec) * sampleRate));
    interleavedStereo44k1.assign(2 * frames, 0.0f);

    // The smaller of the two counts keeps the tone inside a buffer shorter than it.
    for (std::size_t i = 0; i < std::min(frames, kToneFrames); ++i) {
        const auto tone = float(std::sin(2 * std::numbers::pi * kToneHz * double(i) / kRate));
        const float value = tone * kToneLevel * toneEnvelope(i);
        if (left)
            interleavedStereo44k1[2 * i] = value;
        if (right)
            interleavedStereo44k1[2 * i + 1] = value;
    }

    namespace calibrator = AcousticSyncCalibrator;
    if (left)
        writeChannel(interleavedStereo44k1, 0, std::size_t(std::round(warmupDurationSec * sampleRate)),
            calibrator::generateLogChirp(sampleRate, chirpDurationSec, calibrator::leftChirpF0,
                calibrator::leftChirpF1, chirpFadeSec, chirpAmplitude));
    // A separation of 0.55 s puts this chirp 24255 frames after the left one. For the right side
    // alone it starts where the warm-up ends, the place where the single-channel analysis expects
    // it.
    if (right)
        writeChannel(interleavedStereo44k1, 1, std::size_t(std::round((warmupDurationSec + separationSec) * sampleRate)),
            calibrator::generateLogChirp(sampleRate, chirpDurationSec, calibrator::rightChirpF0,
                calibrator::rightChirpF1, chirpFadeSec, chirpAmplitude));
}

} // namespace tandrel
