#pragma once

#include "calibration/CalibrationChannelTarget.h"

#include <vector>

namespace tandrel {

// One probe and its timing: a quiet 220 Hz warm-up tone, then the rising left chirp and, a
// separation later, the falling right chirp, as interleaved stereo at 44.1 kHz (left sample
// first). Frame 0 is the time origin of the analysis. Built eagerly, read-only afterwards; a
// pass at another level needs a new schedule.
struct CalibrationProbeSchedule {
    CalibrationProbeSchedule(bool involvesAirPlay, float chirpAmplitude, CalibrationChannelTarget target);

    CalibrationChannelTarget target;
    double sampleRate = 44100;
    double warmupDurationSec = 0.2;
    double chirpDurationSec = 0.15;
    double chirpFadeSec = 0.022;
    double separationSec; // between the two chirps' starts; 0 for one side
    double tailCaptureSec; // how long to keep listening after the last chirp's scheduled start
    double maxPathLatencySec; // how late after its expected position a chirp may arrive
    double emitPostSilenceSec = 0.04;
    float chirpAmplitude;
    std::vector<float> interleavedStereo44k1;

    // How long the probe plays.
    double totalEmitDurationSec() const
    {
        return warmupDurationSec + separationSec + chirpDurationSec + emitPostSilenceSec;
    }
    // How long the microphone must record from the probe's first frame.
    double totalCaptureDurationSec() const { return warmupDurationSec + separationSec + tailCaptureSec; }
};

} // namespace tandrel
