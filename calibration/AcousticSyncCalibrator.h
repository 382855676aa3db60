#pragma once

#include "calibration/PhysicalMicrophoneDevice.h"
#include "core/Result.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

class AudioHardware;

// The calibration's computations: the chirp generator, the matched-filter analysis of a
// recording, and the choice of a microphone with its rate and input latency. Stateless; any
// thread. The analyses never throw: they return a result whose errors are in the domain
// "AcousticSyncCalibrator" (code -1 capture too short, -2 left side, -3 right side).
namespace AcousticSyncCalibrator {

inline constexpr const char* kErrorDomain = "AcousticSyncCalibrator";

// Chirp frequencies in Hz: the left chirp rises, the right one falls.
inline constexpr double leftChirpF0 = 520;
inline constexpr double leftChirpF1 = 2450;
inline constexpr double rightChirpF0 = 3100;
inline constexpr double rightChirpF1 = 680;

// One exponential sweep from f0 to f1 with raised-cosine fades of `fadeSec` at both ends; its
// first and last samples are 0. Fewer than two samples give one.
std::vector<float> generateLogChirp(
    double sampleRate, double durationSec, double f0, double f1, double fadeSec, float amplitude);

struct StereoAnalysis {
    float delayMs = 0; // scheduled gap minus measured gap: positive when the right side is early
    float snrDB = 0; // of the weaker side
    double leftArrivalMs = 0;
    double rightArrivalMs = 0;
};

struct SingleChannelAnalysis {
    double arrivalMs = 0;
    float snrDB = 0;
};

// Finds both chirps in a mono recording whose sample `scheduleStartSampleInRecording` is when
// the probe's first frame was emitted; the timing arguments are the schedule's.
Result<StereoAnalysis> analyzeRecording(std::span<const float> recordedMono, double micSampleRate,
    std::int64_t scheduleStartSampleInRecording, double warmupSec, double separationSec, double chirpDurationSec,
    double maxPathLatencySec, double inputHardwareLatencyMs);

// Finds the one chirp of a one-sided probe: the rising left one or the falling right one.
Result<SingleChannelAnalysis> analyzeSingleChannelRecording(std::span<const float> recordedMono,
    double micSampleRate, std::int64_t scheduleStartSampleInRecording, double warmupSec, double chirpDurationSec,
    double maxPathLatencySec, bool isLeftChannel, double inputHardwareLatencyMs);

// The physical microphone to calibrate with: built-in first, then any that is not Bluetooth,
// then a Bluetooth one that is not one of the speakers (`excludedOutputUIDs`: the UIDs of the
// local devices assigned as speakers; a Bluetooth microphone whose related output device is one
// of them is that speaker's own). None when nothing qualifies. Blocking reads; no state.
std::optional<PhysicalMicrophoneDevice> resolvePreferredPhysicalMicrophone(
    AudioHardware& hardware, const std::set<std::string>& excludedOutputUIDs);

// Input sample rate of a device: its input format's, else its nominal rate, else 48000 Hz.
double inputSampleRate(AudioHardware& hardware, AudioObjectID device);

// Input latency of a device in ms, 0 ... 150: latency, safety offset and buffer frames at
// `sampleRate` (at least 8000 Hz); parts that cannot be read count as 0.
double inputHardwareLatencyMs(AudioHardware& hardware, AudioObjectID device, double sampleRate);

} // namespace AcousticSyncCalibrator

} // namespace tandrel
