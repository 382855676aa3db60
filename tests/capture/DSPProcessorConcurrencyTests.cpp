/*
 * Stresses one DSPProcessor from three threads at once: an audio thread that processes quanta
 * nonstop, a reader of the meters and status flags, and the test's own thread, which cycles
 * through setters, calibration calls and resets. The two workers count bad results in shared
 * atomics instead of asserting. Once enough work is done, the stop flag ends both loops, the joins
 * make the processor single-threaded again, and a final settled run checks that its output still
 * reaches the neutral level.
 */
#include "capture/DSPProcessor.h"

#include "tests/capture/DSPTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace tandrel {
namespace {

using testing::constantInput;
using testing::DSPTest;
using testing::kSettleQuanta;
using testing::processRepeatedly;

bool isLevel(float value)
{
    // A NaN fails both comparisons, so it is reported as a bad level too.
    return value >= 0 && value <= 1;
}

// A quantum thread at full speed against the main thread's setters, calibration operations and
// delay resets, and a meter reader. Run under TSan; the checks here catch torn or stuck state.
TEST_F(DSPTest, QuantumThreadAgainstSettersCalibrationAndMeterReaders)
{
    DSPProcessor dsp;
    std::atomic<bool> stop { false };
    std::atomic<long> quanta { 0 };
    std::atomic<long> probeStarts { 0 };
    std::atomic<long> badQuanta { 0 };
    std::atomic<long> badMeterReads { 0 };

    // No ASSERT may stand between this point and the joins: a fatal failure returns from the test,
    // and destroying a joinable std::thread calls std::terminate.
    std::thread audio([&] {
        const auto loud = constantInput(0.9f, -0.7f);
        const auto quiet = constantInput(0.01f, 0.02f);
        for (long n = 0; !stop.load(); ++n) {
            const auto out = dsp.processStereoQuantum(n % 3 == 0 ? quiet : loud);
            bool good = isLevel(out.peakLeft) && isLevel(out.peakRight);
            // Each speaker gets one signal written to both channels, so a mismatch within a frame
            // means a broken sample.
            for (std::size_t i = 0; i < out.leftSpeakerPCM.size(); ++i) {
                good = good && out.leftSpeakerPCM[i].left == out.leftSpeakerPCM[i].right
                    && out.rightSpeakerPCM[i].left == out.rightSpeakerPCM[i].right;
            }
            if (!good)
                badQuanta.fetch_add(1);
            quanta.fetch_add(1);
        }
    });
    std::thread meters([&] {
        while (!stop.load()) {
            const auto [left, right] = dsp.readMeterLevels();
            const auto [effLeft, effRight] = dsp.readEffectiveMeterLevels();
            const bool good = isLevel(left) && isLevel(right) && isLevel(effLeft) && isLevel(effRight)
                && isLevel(dsp.leftMeterLevel()) && isLevel(dsp.rightMeterLevel())
                && dsp.lastAudioActivityTimestamp() > 0;
            (void)dsp.isEmittingCalibrationSignal();
            (void)dsp.isPreCalibrationFadeOutComplete();
            (void)dsp.isUIVisible();
            if (!good)
                badMeterReads.fetch_add(1);
        }
    });

    std::minstd_rand random(7);
    // Reaches past the limits: 1.2 is above the balance and volume ranges, and 1.2 * 2600 = 3120
    // ms is beyond the 2500 ms delay limit, so clamping runs under load too.
    std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
    const auto probe = std::vector<float>(std::size_t { 2 * 500 }, 0.5f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long ops = 0;
    // All three minimums must be met; the deadline ends a starved run, which then fails the counts
    // below instead of looping on.
    while ((quanta.load() < 3000 || probeStarts.load() < 5 || ops < 20000)
        && std::chrono::steady_clock::now() < deadline) {
        switch (ops % 13) {
        case 0:
            dsp.balance = wide(random);
            break;
        case 1:
            dsp.masterVolume = wide(random);
            break;
        case 2:
            dsp.isMuted = !dsp.isMuted.get();
            break;
        case 3:
            dsp.interSpeakerDelayMs = wide(random) * 2600;
            break;
        case 4:
            dsp.outputMode
                = dsp.outputMode.get() == DSPOutputMode::stereo ? DSPOutputMode::monoFallback : DSPOutputMode::stereo;
            break;
        case 5:
            dsp.beginPreCalibrationFadeOut(0.005);
            break;
        case 6:
            // The callback runs inside processStereoQuantum and calls back into the processor, so
            // a non-recursive lock held around it would deadlock here.
            dsp.enqueueCalibrationSignal(probe, [&] {
                probeStarts.fetch_add(1);
                dsp.resetDelayLines();
                dsp.markAudioActivityNow();
            });
            break;
        case 7:
            dsp.holdCalibrationSilence();
            break;
        case 8:
            dsp.cancelCalibrationSignal(0.003);
            break;
        case 9:
            dsp.resetCalibrationAudioState();
            break;
        case 10:
            dsp.resetDelayLines();
            break;
        case 11:
            // This case returns every 13 operations, an odd step, so ops alternates between odd
            // and even and the visibility flips each time.
            dsp.setIsUIVisible(ops % 2 == 0);
            dsp.scaleMeterToSpeakerVolume = !dsp.scaleMeterToSpeakerVolume.load();
            dsp.resetMeters();
            break;
        case 12:
            dsp.balance = std::numeric_limits<float>::quiet_NaN();
            break;
        }
        if (ops % 6 == 5)
            std::this_thread::yield(); // let quanta land between operations as well as during them
        if (ops % 256 == 0)
            mainLoop_.runPending(); // the logger's entry list
        ++ops;
    }
    stop = true;
    audio.join();
    meters.join();

    EXPECT_GE(quanta.load(), 3000);
    EXPECT_GE(probeStarts.load(), 5);
    EXPECT_EQ(badQuanta.load(), 0);
    EXPECT_EQ(badMeterReads.load(), 0);

    // Nothing is left stuck: back to neutral settings the output settles at its reference level.
    dsp.resetCalibrationAudioState();
    dsp.outputMode = DSPOutputMode::stereo;
    dsp.balance = 0;
    dsp.masterVolume = 0.65f;
    dsp.isMuted = false;
    dsp.interSpeakerDelayMs = 0;
    const auto out = processRepeatedly(dsp, constantInput(1, 1), kSettleQuanta);
    for (std::size_t i = 0; i < out.leftSpeakerPCM.size(); ++i) {
        ASSERT_EQ(out.leftSpeakerPCM[i].left, 23169) << "frame " << i;
        ASSERT_EQ(out.rightSpeakerPCM[i].left, 23169) << "frame " << i;
    }
}

} // namespace
} // namespace tandrel
