#include "capture/AcousticTestChimeSynthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tandrel {
namespace {

using Synth = AcousticTestChimeSynthesizer;
constexpr std::uint64_t kCycle = Synth::cycleFrames;
constexpr std::uint64_t kSilentTail = 55566; // first frame at or after 1.26 s

TEST(TestSignalModeTest, RawValuesAndOrder)
{
    const char* const raw[] = { "Audio Capture (CoreAudio Tap)", "Alternating L/R Stereo Test",
        "Left Channel Test (Soft chime)", "Right Channel Test (Soft chime)", "Stereo Chord Test (Cmaj9 chime)" };
    ASSERT_EQ(kAllTestSignalModes.size(), std::size(raw));
    for (std::size_t i = 0; i < kAllTestSignalModes.size(); ++i) {
        EXPECT_EQ(rawValue(kAllTestSignalModes[i]), raw[i]);
        EXPECT_EQ(testSignalModeFromRawValue(raw[i]), kAllTestSignalModes[i]);
    }
    EXPECT_EQ(testSignalModeFromRawValue("Audio Capture"), std::nullopt);
    EXPECT_EQ(testSignalModeFromRawValue(""), std::nullopt);
}

// Reference values from an independent double-precision evaluation of the chime's formula.
TEST(AcousticTestChimeSynthesizerTest, ReferenceValues)
{
    struct Case {
        std::uint64_t frame;
        float left; // left chime; the right-chime column below
        float right;
    };
    const Case cases[] = {
        { 300, 0.00246694544f, -0.0077097239f }, // inside the 14 ms attack
        { 4410, -0.324676245f, 0.295329034f }, // 0.1 s: first notes only
        { 13230, 0.523350418f, -0.111745782f }, // 0.3 s: both notes of each chord
        { 48510, -0.0539370589f, -0.0191134755f }, // 1.1 s: in the closing fade
        { kCycle + 4410, -0.324676245f, 0.295329034f }, // every cycle is the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_NEAR(Synth::sample(c.frame, TestSignalMode::leftChime).first, c.left, 1e-6);
        EXPECT_NEAR(Synth::sample(c.frame, TestSignalMode::rightChime).second, c.right, 1e-6);
        const auto chord = Synth::sample(c.frame, TestSignalMode::stereoChord);
        EXPECT_NEAR(chord.first, 0.85f * c.left, 1e-6);
        EXPECT_NEAR(chord.second, 0.85f * c.right, 1e-6);
    }
}

TEST(AcousticTestChimeSynthesizerTest, ChannelsOfEachModeOverTwoCycles)
{
    for (std::uint64_t frame = 0; frame < 2 * kCycle; ++frame) {
        const bool firstCycle = frame < kCycle;
        const auto system = Synth::sample(frame, TestSignalMode::systemAudio);
        const auto left = Synth::sample(frame, TestSignalMode::leftChime);
        const auto right = Synth::sample(frame, TestSignalMode::rightChime);
        const auto alternating = Synth::sample(frame, TestSignalMode::alternatingStereo);
        ASSERT_EQ(system, (std::pair { 0.0f, 0.0f })) << frame;
        ASSERT_EQ(left.second, 0.0f) << frame;
        ASSERT_EQ(right.first, 0.0f) << frame;
        // Alternating: the left chime in even cycles, the right chime in odd ones.
        ASSERT_EQ(alternating, firstCycle ? left : right) << frame;
    }
}

TEST(AcousticTestChimeSynthesizerTest, CyclesStartAndEndAtZeroWithoutClicks)
{
    for (auto mode : kAllTestSignalModes) {
        SCOPED_TRACE(rawValue(mode));
        EXPECT_EQ(Synth::sample(0, mode), (std::pair { 0.0f, 0.0f }));
        EXPECT_EQ(Synth::sample(kCycle, mode), (std::pair { 0.0f, 0.0f }));
        for (std::uint64_t frame = kSilentTail; frame < kCycle; ++frame)
            ASSERT_EQ(Synth::sample(frame, mode), (std::pair { 0.0f, 0.0f })) << frame;

        float peak = 0;
        float largestStep = 0;
        auto previous = Synth::sample(kCycle - 1, mode);
        for (std::uint64_t frame = 0; frame < kCycle; ++frame) {
            const auto s = Synth::sample(frame, mode);
            peak = std::max({ peak, std::fabs(s.first), std::fabs(s.second) });
            largestStep
                = std::max({ largestStep, std::fabs(s.first - previous.first), std::fabs(s.second - previous.second) });
            previous = s;
        }
        if (mode == TestSignalMode::systemAudio)
            continue;
        EXPECT_GT(peak, 0.5f);
        EXPECT_LT(peak, 0.75f); // headroom below the DSP limiter's knee
        EXPECT_LT(largestStep, 0.06f); // a click would be a jump between neighbouring frames
    }
}

} // namespace
} // namespace tandrel
