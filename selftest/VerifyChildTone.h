#pragma once

#include "platform/audio/AudioTypes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tandrel {

class AudioHardware;

// The tone child ("--verify-child-tone"): a second sound-server client that plays an almost
// inaudible 1000 Hz sine on the default output for 20 s, so that the verification run has a
// real process to aim its taps at.

// The format the child plays: the output's rate (48000 when it reports none) and its channel
// count, at least 2; none when no standard format can be built from them.
std::optional<StreamFormat> childToneFormat(double outputSampleRate, std::uint32_t outputChannels);

// The render side of the child: audio thread only; allocates nothing and takes no lock.
class ChildToneRenderer {
public:
    static constexpr double kFrequency = 1000.0;
    static constexpr float kAmplitude = 0.0001f; // about -80 dBFS

    // `silent`: the "silent-child" fault renders zeros with the same timing.
    ChildToneRenderer(double sampleRate, bool silent);
    // Writes the same sample to every buffer that has memory; 0 frames writes nothing.
    AudioStatus render(std::uint32_t frameCount, AudioBufferList output);
    double phase() const { return phase_; }

private:
    const double increment_;
    const float amplitude_;
    double phase_ = 0;
};

// 0 after 20 s of tone; 2 when no output format can be built; 3 after one
// "VERIFY_CHILD_TONE_ERR: ..." line on standard error when playback cannot start.
int runVerifyChildToneProcess(std::shared_ptr<AudioHardware> hardware, std::chrono::steady_clock::duration playFor);
// The entry's form: the sound server (or the backend TANDREL_AUDIO_BACKEND names) for 20 s.
int runVerifyChildToneProcess();

} // namespace tandrel
