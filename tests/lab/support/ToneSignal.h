#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tandrel::lab {

// A stereo test signal at 44100 Hz: a sine per slot, different on each so that a swapped or
// duplicated slot shows, for `toneSeconds` from frame 0, then silence. A plain value.
struct ToneSignal {
    static constexpr double kSampleRate = 44100.0;

    double leftFrequency = 1000.0;
    double rightFrequency = 1500.0;
    double amplitude = 0.5; // of full scale
    double toneSeconds = 3.0;

    std::int16_t sample(std::uint64_t frame, int slot) const
    {
        if (static_cast<double>(frame) >= toneSeconds * kSampleRate)
            return 0;
        const double frequency = slot == 0 ? leftFrequency : rightFrequency;
        const double x
            = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / kSampleRate);
        return static_cast<std::int16_t>(std::lround(x * 32767.0));
    }
};

} // namespace tandrel::lab
