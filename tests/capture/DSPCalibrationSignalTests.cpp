#include "capture/DSPProcessor.h"

#include "tests/capture/DSPTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

using testing::constantInput;
using testing::DSPTest;
using testing::kFrames;
using testing::processRepeatedly;

constexpr std::int16_t kFullLevel = 23169; // 1.0 at the centre of the pan law

// A probe whose every frame is recognisable: left (k % 97 + 1) / 128, right the negative.
// The values are exact binary fractions below the limiter's knee.
std::vector<float> rampProbe(std::size_t frames)
{
    std::vector<float> probe(2 * frames);
    for (std::size_t k = 0; k < frames; ++k) {
        probe[2 * k] = static_cast<float>(k % 97 + 1) / 128.0f;
        probe[2 * k + 1] = -probe[2 * k];
    }
    return probe;
}

std::int16_t probePCM(float value)
{
    return static_cast<std::int16_t>(static_cast<double>(value) * 32767.0);
}

// Left output samples of `quanta` quanta of the same input, in order.
std::vector<std::int16_t> leftOutput(DSPProcessor& dsp, const std::vector<float>& input, int quanta)
{
    std::vector<std::int16_t> samples;
    for (int q = 0; q < quanta; ++q) {
        const auto out = dsp.processStereoQuantum(input);
        for (const auto& frame : out.leftSpeakerPCM)
            samples.push_back(frame.left);
    }
    return samples;
}

TEST_F(DSPTest, ProbeOfThousandFramesPlaysThenHoldsSilence)
{
    DSPProcessor dsp;
    // Neither mute nor balance touches the probe.
    dsp.isMuted = true;
    dsp.balance = -1;
    const auto probe = rampProbe(1000);
    int callbackRuns = 0;
    dsp.enqueueCalibrationSignal(probe, [&] { ++callbackRuns; });
    EXPECT_TRUE(dsp.isEmittingCalibrationSignal());
    EXPECT_EQ(callbackRuns, 0);

    const auto audio = constantInput(0.3f, 0.3f);
    const std::size_t expectedFrames[] = { 352, 352, 296 };
    std::size_t probeFrame = 0;
    for (int q = 0; q < 3; ++q) {
        SCOPED_TRACE(::testing::Message() << "quantum " << q + 1);
        const auto out = dsp.processStereoQuantum(audio);
        EXPECT_EQ(callbackRuns, 1);
        for (std::size_t i = 0; i < kFrames; ++i, ++probeFrame) {
            const bool carried = i < expectedFrames[q];
            const std::int16_t left = carried ? probePCM(probe[2 * probeFrame]) : std::int16_t { 0 };
            const std::int16_t right = carried ? probePCM(probe[2 * probeFrame + 1]) : std::int16_t { 0 };
            ASSERT_EQ(out.leftSpeakerPCM[i], (PCMStereoFrame { left, left })) << "frame " << i;
            ASSERT_EQ(out.rightSpeakerPCM[i], (PCMStereoFrame { right, right })) << "frame " << i;
        }
        EXPECT_FLOAT_EQ(out.peakLeft, 97.0f / 128.0f);
        EXPECT_TRUE(out.isCalibrationProbe); // local outputs play it at its exact pace
        EXPECT_EQ(dsp.isEmittingCalibrationSignal(), q < 2);
    }
    EXPECT_TRUE(dsp.isPreCalibrationFadeOutComplete()); // held silent after the probe
    dsp.isMuted = false;
    const auto held = dsp.processStereoQuantum(audio);
    EXPECT_FALSE(held.isCalibrationProbe);
    for (const auto& frame : held.leftSpeakerPCM)
        ASSERT_EQ(frame, PCMStereoFrame {});
    EXPECT_EQ(callbackRuns, 1);
}

TEST_F(DSPTest, ProbeEndingOnAQuantumBoundaryFinishesWithThatQuantum)
{
    DSPProcessor dsp;
    dsp.enqueueCalibrationSignal(rampProbe(704), {});
    dsp.processStereoQuantum({});
    EXPECT_TRUE(dsp.isEmittingCalibrationSignal());
    dsp.processStereoQuantum({});
    EXPECT_FALSE(dsp.isEmittingCalibrationSignal());
}

TEST_F(DSPTest, ProbeSamplesAreLimitedAndSanitized)
{
    DSPProcessor dsp;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    dsp.enqueueCalibrationSignal({ nan, inf, 1.5f, -inf, 1.0f, 0.8f }, {});
    const auto out = dsp.processStereoQuantum({});
    EXPECT_EQ(out.leftSpeakerPCM[0].left, 0); // NaN is silence, not a click
    EXPECT_EQ(out.rightSpeakerPCM[0].left, 29490); // infinity is full scale: 1.0 -> 0.9
    EXPECT_EQ(out.leftSpeakerPCM[1].left, 31310); // 1.5 -> 0.9556
    EXPECT_EQ(out.rightSpeakerPCM[1].left, -29490);
    EXPECT_EQ(out.leftSpeakerPCM[2].left, 29490);
    EXPECT_EQ(out.rightSpeakerPCM[2].left, 26213); // at the knee: unchanged
    EXPECT_FLOAT_EQ(out.peakLeft, 1.5f); // peaks are taken before the limiter
    EXPECT_FLOAT_EQ(out.peakRight, 1.0f);
}

TEST_F(DSPTest, ProbeWithoutAWholeFrameRunsItsCallbackAndEndsAtOnce)
{
    DSPProcessor dsp;
    int callbackRuns = 0;
    dsp.enqueueCalibrationSignal({ 0.5f }, [&] { ++callbackRuns; });
    const auto out = dsp.processStereoQuantum(constantInput(1, 1));
    EXPECT_EQ(callbackRuns, 1);
    for (const auto& frame : out.leftSpeakerPCM)
        ASSERT_EQ(frame, PCMStereoFrame {});
    EXPECT_FALSE(dsp.isEmittingCalibrationSignal());
    EXPECT_TRUE(dsp.isPreCalibrationFadeOutComplete());
}

TEST_F(DSPTest, NewProbeDropsTheCallbackOfAnEarlierOne)
{
    DSPProcessor dsp;
    int first = 0;
    int second = 0;
    dsp.enqueueCalibrationSignal(rampProbe(10), [&] { ++first; });
    dsp.enqueueCalibrationSignal(rampProbe(10), [&] { ++second; });
    dsp.processStereoQuantum({});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// The delay lines are fed zeros during the probe, so delayed audio after it starts from silence.
TEST_F(DSPTest, AudioAfterAProbeStartsFromSilenceOnTheDelayedSide)
{
    DSPProcessor dsp;
    dsp.interSpeakerDelayMs = 10; // right 441 frames late
    processRepeatedly(dsp, constantInput(1, 1), 5);
    dsp.enqueueCalibrationSignal(rampProbe(704), {});
    processRepeatedly(dsp, {}, 2);
    dsp.cancelCalibrationSignal(0); // one-frame fade-in
    std::vector<std::int16_t> right;
    for (int q = 0; q < 2; ++q) {
        for (const auto& frame : dsp.processStereoQuantum(constantInput(1, 1)).rightSpeakerPCM)
            right.push_back(frame.left);
    }
    for (std::size_t i = 0; i < 441; ++i)
        ASSERT_EQ(right[i], 0) << "frame " << i;
    EXPECT_EQ(right[441], kFullLevel);
}

// ---- Fades ------------------------------------------------------------------------------------

TEST_F(DSPTest, FadeOutLengths)
{
    struct Case {
        const char* name;
        double durationSec;
        bool muted;
        float volume;
        long fadeFrames; // 0: held silent at once
    };
    const Case cases[] = {
        { "one second", 1.0, false, 0.65f, 44100 },
        { "ten milliseconds", 0.01, false, 0.65f, 441 },
        { "one frame", 1.0 / 44100, false, 0.65f, 1 },
        { "below one frame", 0.00001, false, 0.65f, 0 },
        { "zero", 0, false, 0.65f, 0 },
        { "negative", -1, false, 0.65f, 0 },
        { "absurdly long is clamped to ten seconds", 1e9, false, 0.65f, 441000 },
        { "muted", 1.0, true, 0.65f, 0 },
        { "volume at the gate", 1.0, false, 0.001f, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        dsp.isMuted = c.muted;
        dsp.masterVolume = c.volume;
        dsp.beginPreCalibrationFadeOut(c.durationSec);
        if (c.fadeFrames == 0) {
            EXPECT_TRUE(dsp.isPreCalibrationFadeOutComplete());
            continue;
        }
        dsp.isMuted = false; // make the fade audible; it was decided at the call
        dsp.masterVolume = 0.65f;
        const auto input = constantInput(1, 1);
        const long quanta = (c.fadeFrames + 351) / 352;
        SplitStereoQuantum out;
        for (long q = 0; q < quanta; ++q) {
            ASSERT_FALSE(dsp.isPreCalibrationFadeOutComplete()) << "after " << q << " quanta";
            out = dsp.processStereoQuantum(input);
            if (q == 0) {
                EXPECT_EQ(out.leftSpeakerPCM[0].left, kFullLevel); // starts at full level
            }
        }
        EXPECT_TRUE(dsp.isPreCalibrationFadeOutComplete());
        const auto lastFadeFrame = static_cast<std::size_t>((c.fadeFrames - 1) % 352);
        for (std::size_t i = lastFadeFrame + 1; i < kFrames; ++i)
            ASSERT_EQ(out.leftSpeakerPCM[i].left, 0) << "frame " << i;
    }
}

TEST_F(DSPTest, OneSecondFadeOutFollowsARaisedCosine)
{
    DSPProcessor dsp;
    dsp.beginPreCalibrationFadeOut(1.0);
    const auto samples = leftOutput(dsp, constantInput(1, 1), 126);
    EXPECT_EQ(samples[0], kFullLevel);
    EXPECT_EQ(samples[11025], 19776); // a quarter in: (1 + cos(pi/4)) / 2 = 0.854
    EXPECT_EQ(samples[22050], 11584); // half way: 0.5
    EXPECT_EQ(samples[44099], 0); // the last fade frame is just above silence
    for (std::size_t i = 1; i < 44100; ++i)
        ASSERT_LE(samples[i], samples[i - 1]) << "frame " << i;
    // The 126th quantum makes the last 100 fade frames; the rest is held silence.
    for (std::size_t i = 44100; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0) << "frame " << i;
}

TEST_F(DSPTest, FadeOutDropsAProbeBeingEmitted)
{
    DSPProcessor dsp;
    dsp.enqueueCalibrationSignal(rampProbe(10000), {});
    dsp.processStereoQuantum({});
    dsp.beginPreCalibrationFadeOut(1.0);
    EXPECT_FALSE(dsp.isEmittingCalibrationSignal());
    EXPECT_EQ(dsp.processStereoQuantum(constantInput(1, 1)).leftSpeakerPCM[0].left, kFullLevel);
}

TEST_F(DSPTest, FadeInAfterCancel)
{
    struct Case {
        const char* name;
        double fadeInSec;
        std::size_t fadeFrames;
    };
    const Case cases[] = {
        { "zero gives one frame", 0, 1 },
        { "negative gives one frame", -3, 1 },
        { "one second", 1.0, 44100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        dsp.holdCalibrationSilence();
        dsp.cancelCalibrationSignal(c.fadeInSec);
        EXPECT_FALSE(dsp.isPreCalibrationFadeOutComplete());
        const auto samples = leftOutput(dsp, constantInput(1, 1), 127);
        EXPECT_EQ(samples[0], 0); // the fade-in starts at silence
        for (std::size_t i = 1; i < c.fadeFrames; ++i)
            ASSERT_GE(samples[i], samples[i - 1]) << "frame " << i;
        if (c.fadeFrames == 44100) {
            EXPECT_EQ(samples[22050], 11584); // half way: 0.5
        }
        for (std::size_t i = c.fadeFrames; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], kFullLevel) << "frame " << i;
    }
}

TEST_F(DSPTest, CancelStartsAFadeInOnlyWhenSomethingWasActive)
{
    // Normal state: no fade-in.
    DSPProcessor normal;
    normal.cancelCalibrationSignal(1.0);
    EXPECT_EQ(normal.processStereoQuantum(constantInput(1, 1)).leftSpeakerPCM[0].left, kFullLevel);

    // While fading in, a second cancel leaves the running fade alone: the output matches a
    // processor that was not cancelled twice.
    DSPProcessor once;
    DSPProcessor twice;
    for (auto* dsp : { &once, &twice }) {
        dsp->holdCalibrationSilence();
        dsp->cancelCalibrationSignal(1.0);
        processRepeatedly(*dsp, constantInput(1, 1), 10);
    }
    twice.cancelCalibrationSignal(0);
    const auto expected = leftOutput(once, constantInput(1, 1), 3);
    EXPECT_EQ(leftOutput(twice, constantInput(1, 1), 3), expected);
    EXPECT_LT(expected[0], kFullLevel);

    // During a fade-out, cancel fades back in.
    DSPProcessor fading;
    fading.beginPreCalibrationFadeOut(1.0);
    processRepeatedly(fading, constantInput(1, 1), 3);
    fading.cancelCalibrationSignal(1.0);
    EXPECT_EQ(fading.processStereoQuantum(constantInput(1, 1)).leftSpeakerPCM[0].left, 0);
}

TEST_F(DSPTest, ResetDuringAFadeOutReturnsToFullLevelAtOnce)
{
    DSPProcessor dsp;
    dsp.beginPreCalibrationFadeOut(1.0);
    processRepeatedly(dsp, constantInput(1, 1), 60);
    dsp.resetCalibrationAudioState();
    EXPECT_FALSE(dsp.isPreCalibrationFadeOutComplete());
    const auto samples = leftOutput(dsp, constantInput(1, 1), 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], kFullLevel) << "frame " << i;
}

TEST_F(DSPTest, NonFiniteDurationsAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DSPProcessor dsp;
    dsp.beginPreCalibrationFadeOut(nan);
    EXPECT_FALSE(dsp.isPreCalibrationFadeOutComplete());
    EXPECT_EQ(dsp.processStereoQuantum(constantInput(1, 1)).leftSpeakerPCM[351].left, kFullLevel);

    dsp.holdCalibrationSilence();
    dsp.cancelCalibrationSignal(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(dsp.isPreCalibrationFadeOutComplete()) << "a refused cancel changes nothing";
    EXPECT_EQ(logSink_->errorCount(), 2u);
}

// ---- Operations landing while a quantum runs ----------------------------------------------------
// The first-frame callback runs on the audio thread in the middle of processStereoQuantum,
// between the snapshot and the write-back: an operation made from it is exactly one that lands
// while a quantum is in progress.

TEST_F(DSPTest, CancelDuringTheProbesLastQuantumIsNotUndone)
{
    DSPProcessor dsp;
    dsp.enqueueCalibrationSignal(rampProbe(100), [&] { dsp.cancelCalibrationSignal(0); });
    dsp.processStereoQuantum({}); // the probe ends in this quantum
    EXPECT_FALSE(dsp.isPreCalibrationFadeOutComplete()) << "the write-back put the hold back";
    const auto samples = leftOutput(dsp, constantInput(1, 1), 1);
    EXPECT_EQ(samples[0], 0); // one-frame fade-in
    EXPECT_EQ(samples[1], kFullLevel);
}

TEST_F(DSPTest, ProbeEnqueuedDuringAQuantumIsNotDropped)
{
    DSPProcessor dsp;
    int secondRuns = 0;
    const auto second = rampProbe(400);
    dsp.enqueueCalibrationSignal(rampProbe(100), [&] { dsp.enqueueCalibrationSignal(second, [&] { ++secondRuns; }); });
    dsp.processStereoQuantum({});
    EXPECT_TRUE(dsp.isEmittingCalibrationSignal());
    const auto out = dsp.processStereoQuantum({});
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(out.leftSpeakerPCM[0].left, probePCM(second[0])); // from its first frame
    EXPECT_EQ(out.leftSpeakerPCM[351].left, probePCM(second[2 * std::size_t { 351 }]));
}

TEST_F(DSPTest, DelayResetDuringAQuantumTakesEffectAtTheNext)
{
    DSPProcessor dsp;
    dsp.interSpeakerDelayMs = 10;
    processRepeatedly(dsp, constantInput(1, 1), 5);
    // The probe quantum writes 352 zeros; 89 frames of the old audio stay within the 441-frame
    // delay unless the reset requested during the quantum is carried out.
    dsp.enqueueCalibrationSignal(rampProbe(10), [&] { dsp.resetDelayLines(); });
    dsp.processStereoQuantum({});
    dsp.cancelCalibrationSignal(0);
    std::vector<std::int16_t> right;
    for (int q = 0; q < 2; ++q) {
        for (const auto& frame : dsp.processStereoQuantum(constantInput(0.25f, 0.25f)).rightSpeakerPCM)
            right.push_back(frame.left);
    }
    for (std::size_t i = 0; i < 441; ++i)
        ASSERT_EQ(right[i], 0) << "frame " << i;
    EXPECT_EQ(right[441], 5792);
}

} // namespace
} // namespace tandrel
