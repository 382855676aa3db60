/*
 * Renders simulated rooms with known delays, gains, clock skew and noise, and compares the
 * recorded samples with values worked out by hand. Each test fills a room description, usually
 * through oneSpeaker(), passes one signal per speaker to SimulatedRoom::render() and indexes the
 * result at the microphone's rate. The last two arguments of render() are seconds: the lead-in
 * before the signals start, and the recording's whole length, lead-in included.
 */
#include "platform/audio/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tandrel {
namespace {

using Room = SimulatedRoom::Description;

Room oneSpeaker(double pathMs, float gain, double micRate)
{
    Room room;
    room.speakers = { { true, pathMs, gain, {} } };
    room.microphone.sampleRate = micRate;
    return room;
}

// Phase is zero at sample 0, which lets the expected tone be computed from elapsed time alone.
std::vector<float> sine(double hz, double rate, double seconds)
{
    std::vector<float> samples(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return samples;
}

// A 1 kHz tone played at 44.1 kHz reaches a 48 kHz microphone after a fractional delay, scaled by
// the path's gain, as the same tone would have been sampled there.
TEST(SimulatedRoom, CarriesASignalToTheMicrophonesRateAfterAFractionalDelay)
{
    Room room = oneSpeaker(12.345, 0.5f, 48000);
    room.microphone.adcLatencyMs = 3;
    const auto recording = SimulatedRoom::render(room, { sine(1000, 44100, 1.0) }, 44100, 0.05, 0.8);
    // 0.05 s of lead-in at 48 kHz is 2400 samples; 0.8 s in all is 38400.
    EXPECT_EQ(recording.originSample, 2400);
    EXPECT_EQ(recording.samples.size(), 38400u);
    // Path and converter latency add up to 15.345 ms, about 736.6 samples, so the silence check
    // below stops at 700, short of the arrival.
    const double delaySec = (12.345 + 3) / 1000;
    double worst = 0;
    for (std::size_t k = 4800; k < 36000; ++k) { // away from the tone's edges
        const double t = (double(k) - 2400) / 48000 - delaySec;
        worst = std::max(worst, std::abs(recording.samples[k] - 0.5 * std::sin(2 * std::numbers::pi * 1000 * t)));
    }
    EXPECT_LT(worst, 1e-3);
    // Nothing before the sound could have arrived.
    for (std::size_t k = 0; k < 2400 + 700; ++k)
        ASSERT_EQ(recording.samples[k], 0.0f) << k;
}

TEST(SimulatedRoom, ReflectionsSilentSpeakersAndClockSkew)
{
    std::vector<float> click(100, 0.0f);
    click[0] = 1;
    // Finds the largest signed value, not the largest magnitude, in [from, to); the index counts
    // from the start of the recording.
    auto loudestAt = [](const std::vector<float>& samples, std::size_t from, std::size_t to) {
        return std::size_t(std::max_element(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to))
            - samples.begin());
    };
    Room room = oneSpeaker(10, 0.8f, 48000);
    // A reflection is relative to the direct path: 10 + 5 ms lands at sample 720, with gain 0.8 *
    // 0.5 = 0.4.
    room.speakers[0].reflections = { { 5, 0.5f } };
    room.speakers.push_back({ false, 20, 1.0f, {} });
    auto recording = SimulatedRoom::render(room, { click, click }, 48000, 0, 0.1);
    EXPECT_EQ(loudestAt(recording.samples, 0, 600), 480u);
    EXPECT_FLOAT_EQ(recording.samples[480], 0.8f);
    EXPECT_FLOAT_EQ(recording.samples[720], 0.4f);
    EXPECT_FLOAT_EQ(recording.samples[960], 0.0f); // the silent speaker

    // A microphone clock 1000 ppm fast takes 1.001 samples per nominal sample time.
    room = oneSpeaker(1000, 1.0f, 48000);
    room.microphone.clockSkewPpm = 1000;
    recording = SimulatedRoom::render(room, { click }, 48000, 0, 1.1);
    EXPECT_EQ(loudestAt(recording.samples, 47000, 49000), 48048u);
}

TEST(SimulatedRoom, SeededNoiseAndHum)
{
    // Zero gain and an empty signal leave only the noise.
    Room room = oneSpeaker(0, 0, 48000);
    room.noise = { 0.25, 9, 0, 0 };
    const auto a = SimulatedRoom::render(room, { {} }, 48000, 0, 1);
    const auto b = SimulatedRoom::render(room, { {} }, 48000, 0, 1);
    EXPECT_EQ(a.samples, b.samples);
    double sum = 0;
    double squares = 0;
    for (float s : a.samples) {
        sum += s;
        squares += double(s) * s;
    }
    const double n = double(a.samples.size());
    EXPECT_NEAR(sum / n, 0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / n), 0.25, 0.01);
    room.noise.seed = 10;
    EXPECT_NE(SimulatedRoom::render(room, { {} }, 48000, 0, 1).samples, a.samples);

    // With the noise level at 0 the hum stands alone, so exact samples can be checked; 960 samples
    // are one full period.
    room.noise = { 0, 1, 50, 0.1f };
    const auto hum = SimulatedRoom::render(room, { {} }, 48000, 0, 0.1);
    EXPECT_NEAR(hum.samples[240], 0.1f, 1e-5f); // a quarter of a 50 Hz period
    EXPECT_NEAR(hum.samples[960], 0.0f, 1e-5f);
}

} // namespace
} // namespace tandrel
