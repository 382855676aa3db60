#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tandrel::lab {

// A stereo test signal at 44100 Hz: a sine per slot, different on each so that a swapped or
// duplicated slot shows, for `toneSeconds` after `leadInSeconds` of silence, then silence. The
// lead-in keeps the tone clear of what a receiver does at the start of a stream (shairport-sync
// drops some tens of milliseconds there to line up with the sender's clock). A plain value.
struct ToneSignal {
    static constexpr double kSampleRate = 44100.0;

    double leftFrequency = 1000.0;
    double rightFrequency = 1500.0;
    double amplitude = 0.5; // of full scale
    double toneSeconds = 3.0;
    double leadInSeconds = 0.5;
    // Quantum 0 (the first packet of a stream) carries a ramp instead of silence: sample i of it is
    // (i + 1) * kRampStep on the left slot and minus that on the right, so that what a receiver
    // plays first shows whether it played the first packet, from its first frame.
    bool rampFirstQuantum = false;

    // The level rises linearly over the tone from a fifth of `amplitude` to the whole of it, so
    // that the level of what a receiver played tells where in the tone it lies.
    bool risingLevel = false;

    static constexpr std::uint64_t kQuantumFrames = 352;
    static constexpr int kRampStep = 64;

    std::int16_t sample(std::uint64_t frame, int slot) const
    {
        if (rampFirstQuantum && frame < kQuantumFrames) {
            const auto ramp = static_cast<int>(frame + 1) * kRampStep;
            return static_cast<std::int16_t>(slot == 0 ? ramp : -ramp);
        }
        const double t = static_cast<double>(frame) / kSampleRate - leadInSeconds;
        if (t < 0.0 || t >= toneSeconds)
            return 0;
        const double frequency = slot == 0 ? leftFrequency : rightFrequency;
        const double level = risingLevel ? amplitude * (0.2 + 0.8 * t / toneSeconds) : amplitude;
        const double x = level * std::sin(2.0 * std::numbers::pi * frequency * t);
        return static_cast<std::int16_t>(std::lround(x * 32767.0));
    }
};

} // namespace tandrel::lab
