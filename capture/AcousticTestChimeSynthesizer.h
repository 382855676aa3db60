#pragma once

#include "capture/TestSignalMode.h"

#include <cstdint>
#include <utility>

namespace tandrel {

// The soft chime that replaces the captured audio in the test-signal modes: a 1.3 s cycle of
// two two-note chords (C4+G4 on the left, E4+B4 on the right) that starts and ends at exactly
// zero, so that cycles join without a click. Pure; any thread.
struct AcousticTestChimeSynthesizer {
    static constexpr double sampleRate = 44100.0;
    static constexpr std::uint64_t cycleFrames = 57330; // 1.3 s

    // (left, right) at `frame` of the synthesized stream; (0, 0) in systemAudio.
    static std::pair<float, float> sample(std::uint64_t frame, TestSignalMode mode);

    AcousticTestChimeSynthesizer() = delete;
};

} // namespace tandrel
