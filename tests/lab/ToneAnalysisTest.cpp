// The tone checks of the lab tests must tell a played tone from silence, from another tone and
// from a tone of the wrong level; a checker that accepts anything would let those tests pass.
#include "tests/lab/support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandrel::lab {
namespace {

constexpr double kRate = 44100.0;

std::vector<double> tone(double frequency, double amplitude, double seconds)
{
    std::vector<double> signal(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate);
    return signal;
}

struct ToneCase {
    double frequency;
    double amplitude;
    double seconds;
};

class ToneMeasurementTest : public ::testing::TestWithParam<ToneCase> { };

TEST_P(ToneMeasurementTest, MeasuresFrequencyAndLevelAndRejectsNeighbours)
{
    const auto [frequency, amplitude, seconds] = GetParam();
    const auto signal = tone(frequency, amplitude, seconds);

    EXPECT_NEAR(toneAmplitude(signal, frequency, kRate), amplitude, amplitude * 0.01);
    EXPECT_NEAR(zeroCrossingFrequency(signal, kRate), frequency, frequency * 0.001);
    EXPECT_NEAR(rms(signal), amplitude / std::sqrt(2.0), amplitude * 0.01);
    // 5% off in frequency is another tone, not this one.
    EXPECT_LT(toneAmplitude(signal, frequency * 1.05, kRate), amplitude * 0.02);
    EXPECT_LT(toneAmplitude(signal, frequency * 1.5, kRate), amplitude * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneMeasurementTest,
    ::testing::Values(ToneCase { 1000.0, 0.5, 0.5 }, ToneCase { 1500.0, 0.25, 0.5 }, ToneCase { 1234.5, 0.1, 0.3 },
        ToneCase { 440.0, 0.9, 1.0 }));

TEST(ToneAnalysisTest, SilenceHasNoToneNoFrequencyAndNoSound)
{
    const std::vector<double> silence(22050, 0.0);
    EXPECT_EQ(toneAmplitude(silence, 1000.0, kRate), 0.0);
    EXPECT_EQ(zeroCrossingFrequency(silence, kRate), 0.0);
    EXPECT_FALSE(findSound(silence, 0.01, kRate).has_value());
}

TEST(ToneAnalysisTest, FindsTheSpanOfSoundBetweenSilences)
{
    std::vector<double> signal(22050, 0.0); // 0.5 s silence
    const auto burst = tone(1000.0, 0.5, 1.0);
    signal.insert(signal.end(), burst.begin(), burst.end());
    signal.resize(signal.size() + 22050, 0.0);

    const auto span = findSound(signal, 0.05, kRate);
    ASSERT_TRUE(span.has_value());
    // Within one 10 ms block of the truth.
    EXPECT_NEAR(static_cast<double>(span->begin), 22050.0, 441.0);
    EXPECT_NEAR(static_cast<double>(span->frames()), 44100.0, 441.0);
}

TEST(ToneAnalysisTest, MeasureToneReportsTheToneInsideSilence)
{
    std::vector<double> slot(22050, 0.0);
    const auto burst = tone(1000.0, 0.5, 3.0);
    slot.insert(slot.end(), burst.begin(), burst.end());
    slot.resize(slot.size() + 22050, 0.0);

    const auto report = measureTone(slot, 1000.0, 1500.0, 0.05, kRate);
    ASSERT_TRUE(report.has_value());
    EXPECT_NEAR(static_cast<double>(report->sound.frames()), 3.0 * kRate, 441.0);
    EXPECT_NEAR(report->frequency, 1000.0, 1.0);
    EXPECT_NEAR(report->level, 0.5, 0.005);
    EXPECT_GT(report->purity, 0.99);
    EXPECT_LT(report->otherLevel, 0.005);
    EXPECT_EQ(report->longestDropout, 0u);
}

TEST(ToneAnalysisTest, MeasureToneFindsABreakInsideTheTone)
{
    // 3 s of tone with 60 ms missing in its middle: the sound spans all of it, the dropout
    // measures the hole.
    auto slot = tone(1000.0, 0.5, 3.0);
    std::fill_n(
        slot.begin() + static_cast<std::ptrdiff_t>(1.5 * kRate), static_cast<std::ptrdiff_t>(0.06 * kRate), 0.0);
    const auto report = measureTone(slot, 1000.0, 1500.0, 0.05, kRate);
    ASSERT_TRUE(report.has_value());
    EXPECT_NEAR(static_cast<double>(report->sound.frames()), 3.0 * kRate, 441.0);
    // Whole quiet 10 ms blocks only: the 60 ms cover five of them, perhaps six.
    EXPECT_GE(report->longestDropout, 5u * 441u);
    EXPECT_LE(report->longestDropout, 6u * 441u);
}

TEST(ToneAnalysisTest, MeasureToneSeesAnAddedToneAndRejectsSilenceAndClicks)
{
    // Both slots' tones in one: the expected one is there, but it is not pure and the other leaks.
    auto mixed = tone(1000.0, 0.4, 1.0);
    const auto other = tone(1500.0, 0.2, 1.0);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] += other[i];
    const auto report = measureTone(mixed, 1000.0, 1500.0, 0.05, kRate);
    ASSERT_TRUE(report.has_value());
    EXPECT_NEAR(report->level, 0.4, 0.004);
    EXPECT_NEAR(report->otherLevel, 0.2, 0.002);
    EXPECT_LT(report->purity, 0.95);

    EXPECT_FALSE(measureTone(std::vector<double>(44100, 0.0), 1000.0, 1500.0, 0.05, kRate).has_value());
    std::vector<double> click(44100, 0.0);
    std::fill_n(click.begin() + 1000, 2000, 0.5);
    EXPECT_FALSE(measureTone(click, 1000.0, 1500.0, 0.05, kRate).has_value());
}

TEST(ToneAnalysisTest, SlotSignalTakesOneSlotOfInterleavedFrames)
{
    const std::vector<std::int16_t> frames { 16384, -32768, -16384, 32767, 0, 1 };
    EXPECT_EQ(slotSignal(frames, 0), (std::vector<double> { 0.5, -0.5, 0.0 }));
    EXPECT_EQ(slotSignal(frames, 1), (std::vector<double> { -1.0, 32767 / 32768.0, 1 / 32768.0 }));
}

} // namespace
} // namespace tandrel::lab
