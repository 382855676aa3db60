#include "capture/DSPProcessor.h"

#include "tests/capture/AllocationCounter.h"
#include "tests/capture/DSPTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace tandrel {
namespace {

using testing::AllocationScope;
using testing::constantInput;
using testing::DSPTest;

// The quantum path must not allocate in any of its states, including the quanta that start or
// finish a probe, consume a delay reset or clear the rings when the delay comes back on.
TEST_F(DSPTest, QuantumPathNeverAllocates)
{
    DSPProcessor dsp;
    const auto input = constantInput(0.5f, -0.25f);
    int callbackRuns = 0;
    struct Step {
        const char* name;
        std::function<void()> prepare; // runs outside the counted region
    };
    const Step steps[] = {
        { "stereo", [] {} },
        { "delay turning on", [&] { dsp.interSpeakerDelayMs = 25; } },
        { "delay running", [] {} },
        { "delay reset", [&] { dsp.resetDelayLines(); } },
        { "mono", [&] { dsp.outputMode = DSPOutputMode::monoFallback; } },
        { "ramp to mute", [&] { dsp.isMuted = true; } },
        { "fade-out",
            [&] {
                dsp.isMuted = false;
                dsp.beginPreCalibrationFadeOut(0.02);
            } },
        { "held silent", [] {} },
        // 500 frames: the first quantum runs the callback, the second ends the probe.
        { "probe", [&] { dsp.enqueueCalibrationSignal(std::vector<float>(1000, 0.25f), [&] { ++callbackRuns; }); } },
        { "held after the probe", [] {} },
        { "fade-in", [&] { dsp.cancelCalibrationSignal(0.5); } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.prepare();
        for (int q = 0; q < 2; ++q) {
            AllocationScope scope;
            const auto out = dsp.processStereoQuantum(input);
            const auto levels = dsp.readEffectiveMeterLevels();
            ASSERT_EQ(scope.count(), 0u) << "quantum " << q;
            (void)out;
            (void)levels;
        }
    }
    EXPECT_EQ(callbackRuns, 1);
}

TEST(AllocationCounterTest, CountsAllocationsOnThisThread)
{
    AllocationScope scope;
    void* memory = ::operator new(16); // a direct call, which the compiler may not elide
    ::operator delete(memory);
    EXPECT_EQ(scope.count(), 1u);
}

} // namespace
} // namespace tandrel
