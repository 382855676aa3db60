// The tone checks of the lab tests must tell a played tone from silence, from another tone and
// from a tone of the wrong level; a checker that accepts anything would let those tests pass.
#include "tests/lab/support/ToneAnalysis.h"

#include <gtest/gtest.h>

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

TEST(ToneAnalysisTest, SlotSignalTakesOneSlotOfInterleavedFrames)
{
    const std::vector<std::int16_t> frames { 16384, -32768, -16384, 32767, 0, 1 };
    EXPECT_EQ(slotSignal(frames, 0), (std::vector<double> { 0.5, -0.5, 0.0 }));
    EXPECT_EQ(slotSignal(frames, 1), (std::vector<double> { -1.0, 32767 / 32768.0, 1 / 32768.0 }));
}

} // namespace
} // namespace tandrel::lab
