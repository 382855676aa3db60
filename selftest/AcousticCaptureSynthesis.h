#pragma once

#include "calibration/CalibrationProbeSchedule.h"

#include <cstdint>
#include <vector>

namespace tandrel {

struct SynthesizedCapture {
    std::vector<float> samples; // mono, at the requested rate
    std::int64_t startSample = 0; // where the probe's first frame falls
    CalibrationProbeSchedule schedule;
};

struct SynthesizedRoom {
    double sampleRate = 48000;
    bool involvesAirPlay = false;
    double leftLatencyMs = 0;
    double rightLatencyMs = 0;
    float leftGain = 0.85f;
    float rightGain = 0.85f;
    double reflectionDelayMs = 0;
    float reflectionGain = 0;
    float noiseLevel = 0;
};

// A microphone recording of the stereo probe in a simple room: the probe starts 0.08 s in, each
// side's chirp arrives at its scheduled time plus its latency, scaled by its gain, with one echo,
// over uniform noise (fixed seed, so a run is repeatable). Any thread.
SynthesizedCapture synthesizeAcousticCapture(const SynthesizedRoom& room);

} // namespace tandrel
