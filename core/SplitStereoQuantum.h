#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tandrel {

// One stereo frame of 16-bit PCM as a speaker receives it.
struct PCMStereoFrame {
    std::int16_t left = 0;
    std::int16_t right = 0;

    bool operator==(const PCMStereoFrame&) const = default;
};
static_assert(sizeof(PCMStereoFrame) == 2 * sizeof(std::int16_t), "frames are sent as interleaved 16-bit pairs");

// One DSP output: what the left and the right speaker of the pair play for one quantum. Each
// speaker plays a single channel of the pair on both of its outputs, so every frame holds the
// same sample in both slots. Fixed-size, so that the quantum path never allocates.
struct SplitStereoQuantum {
    static constexpr std::size_t kFramesPerQuantum = 352;

    std::array<PCMStereoFrame, kFramesPerQuantum> leftSpeakerPCM {};
    std::array<PCMStereoFrame, kFramesPerQuantum> rightSpeakerPCM {};
    float peakLeft = 0; // linear, 0 when silent
    float peakRight = 0;
    // A calibration probe's analysis times its chirps seconds apart: local outputs play such a
    // quantum at exactly its rate.
    bool isCalibrationProbe = false;
};

} // namespace tandrel
