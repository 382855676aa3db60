/*
 * Checks the probe that is played to measure the speakers: a tone, then one chirp for each driven
 * channel, then silence. The layout tests build a CalibrationProbeSchedule and look for sound in
 * each channel with nonZeroExtent(), comparing frame positions, timings and peak level with fixed
 * figures. The generator tests work out single samples from the sweep and fade formulas and
 * compare them with generateLogChirp(). Positions in a schedule are frames at 44100 Hz, so 8820 is
 * 0.2 s.
 */
#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

namespace tandrel {
namespace {

using Target = CalibrationChannelTarget;

// First and last frame of a channel that are not zero, from `from` on.
struct Extent {
    std::size_t first = 0;
    std::size_t last = 0;
};
// Positions are frames, each a left-right pair, and the end position is excluded and cut to the
// buffer's length. A channel that is zero throughout gives no extent; zeros between sounding
// samples don't split one.
std::optional<Extent> nonZeroExtent(const std::vector<float>& interleaved, int channel, std::size_t from, std::size_t to)
{
    std::optional<Extent> extent;
    for (std::size_t f = from; f < to && f < interleaved.size() / 2; ++f) {
        if (interleaved[2 * f + std::size_t(channel)] == 0.0f)
            continue;
        if (!extent)
            extent = Extent { f, f };
        extent->last = f;
    }
    return extent;
}

// The chirp fields hold the full 6615 frames (0.15 s), zero ends included; a channel that isn't
// driven has none.
struct LayoutCase {
    const char* name;
    Target target;
    bool airPlay;
    std::size_t frames;
    double separation;
    double tail;
    double maxPath;
    std::optional<Extent> leftChirp;
    std::optional<Extent> rightChirp;
};

class ProbeLayout : public ::testing::TestWithParam<LayoutCase> {};

// The chirp extents are inside the frames that the generator's fades keep non-zero: a chirp's
// first and last samples are 0, so the visible extent is one frame shorter at each end.
TEST_P(ProbeLayout, PlacesToneAndChirpsOnTheDrivenChannels)
{
    const LayoutCase& c = GetParam();
    const CalibrationProbeSchedule schedule(c.airPlay, 0.5f, c.target);
    EXPECT_EQ(schedule.interleavedStereo44k1.size(), 2 * c.frames);
    EXPECT_DOUBLE_EQ(schedule.separationSec, c.separation);
    EXPECT_DOUBLE_EQ(schedule.tailCaptureSec, c.tail);
    EXPECT_DOUBLE_EQ(schedule.maxPathLatencySec, c.maxPath);
    EXPECT_DOUBLE_EQ(schedule.sampleRate, 44100);
    EXPECT_NEAR(schedule.totalEmitDurationSec(), double(c.frames) / 44100, 1e-9);

    const auto& probe = schedule.interleavedStereo44k1;
    const bool left = c.target != Target::rightOnly;
    const bool right = c.target != Target::leftOnly;
    for (int channel : { 0, 1 }) {
        const bool driven = channel == 0 ? left : right;
        const auto tone = nonZeroExtent(probe, channel, 0, 8820);
        const auto& expected = channel == 0 ? c.leftChirp : c.rightChirp;
        const auto chirp = nonZeroExtent(probe, channel, 8820, c.frames);
        // Handled before the expected extent is read, since it is empty for this channel.
        if (!driven) {
            EXPECT_FALSE(tone.has_value()) << "channel " << channel;
            EXPECT_FALSE(chirp.has_value()) << "channel " << channel;
            continue;
        }
        ASSERT_TRUE(tone.has_value());
        EXPECT_EQ(tone->first, 1u); // frame 0 and 5732 are zero: sin(0) and the end of the fade
        EXPECT_EQ(tone->last, 5731u);
        ASSERT_TRUE(chirp.has_value());
        EXPECT_EQ(chirp->first, expected->first + 1);
        EXPECT_EQ(chirp->last, expected->last - 1);
        // Within the chirp's full-level part the samples reach the amplitude.
        float peak = 0;
        // Skips 970 frames of fade (0.022 s) at either end, leaving frames 970 to 5644 of the
        // chirp's 6615.
        for (std::size_t f = expected->first + 970; f <= expected->first + 5644; ++f)
            peak = std::max(peak, std::abs(probe[2 * f + std::size_t(channel)]));
        EXPECT_NEAR(peak, 0.5f, 1e-3f);
    }
    // The silence after the last chirp.
    EXPECT_FALSE(nonZeroExtent(probe, 0, c.frames - 1764, c.frames).has_value());
    EXPECT_FALSE(nonZeroExtent(probe, 1, c.frames - 1764, c.frames).has_value());
}

// The frame counts add up from the tone's slot, separation, chirp and closing silence: 8820 +
// 59535 + 6615 + 1764 = 76734 for stereo AirPlay, and 8820 + 6615 + 1764 = 17199 for one side,
// which has no separation.
INSTANTIATE_TEST_SUITE_P(Targets, ProbeLayout,
    ::testing::Values(LayoutCase { "stereoAirPlay", Target::stereoPair, true, 76734, 1.35, 2.45, 2.35,
                          Extent { 8820, 15434 }, Extent { 68355, 74969 } },
        LayoutCase { "stereoLocal", Target::stereoPair, false, 41454, 0.55, 0.85, 0.72, Extent { 8820, 15434 },
            Extent { 33075, 39689 } },
        LayoutCase { "leftOnlyAirPlay", Target::leftOnly, true, 17199, 0, 2.45, 2.35, Extent { 8820, 15434 },
            std::nullopt },
        LayoutCase { "rightOnlyLocal", Target::rightOnly, false, 17199, 0, 0.85, 0.72, std::nullopt,
            Extent { 8820, 15434 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationProbeSchedule, CaptureDurations)
{
    // A capture lasts the 0.2 s before the first chirp, the separation and the tail: 0.2 + 1.35 +
    // 2.45 = 4.0 s, or 0.2 + 0.85 = 1.05 s for one local side.
    EXPECT_NEAR(CalibrationProbeSchedule(true, 0.5f, Target::stereoPair).totalCaptureDurationSec(), 4.0, 1e-12);
    EXPECT_NEAR(CalibrationProbeSchedule(false, 0.5f, Target::stereoPair).totalCaptureDurationSec(), 1.6, 1e-12);
    EXPECT_NEAR(CalibrationProbeSchedule(true, 0.5f, Target::leftOnly).totalCaptureDurationSec(), 2.65, 1e-12);
    EXPECT_NEAR(CalibrationProbeSchedule(false, 0.5f, Target::rightOnly).totalCaptureDurationSec(), 1.05, 1e-12);
}

TEST(CalibrationProbeSchedule, ToneFollowsItsEnvelopeAtAFixedLevel)
{
    const CalibrationProbeSchedule silent(false, 0.0f, Target::stereoPair);
    const auto& probe = silent.interleavedStereo44k1;
    EXPECT_EQ(probe.size(), 2u * 41454);
    // No chirps at amplitude 0; the tone keeps its 0.01 level.
    EXPECT_FALSE(nonZeroExtent(probe, 0, 5733, 41454).has_value());
    auto tone = [](std::size_t i, double envelope) {
        return float(std::sin(2 * std::numbers::pi * 220 * double(i) / 44100)) * 0.01f * float(envelope);
    };
    // The indices sit on both sides of each fade's edge: 881 is the last of the fade-in, 882 to
    // 4850 are at full level, and 4851 starts the fade-out. At 5700 the envelope is (1 - cos(pi *
    // 32 / 882)) / 2, about 0.003.
    for (std::size_t i : { 100, 881, 882, 3000, 4850, 4851, 5700 }) {
        double envelope = 1;
        if (i <= 881)
            envelope = (1 - std::cos(std::numbers::pi * double(i) / 882)) * 0.5;
        else if (i >= 4851)
            envelope = (1 - std::cos(std::numbers::pi * double(5732 - i) / 882)) * 0.5;
        EXPECT_FLOAT_EQ(probe[2 * i], tone(i, envelope)) << i;
        EXPECT_EQ(probe[2 * i + 1], probe[2 * i]) << i;
    }
}

TEST(LogChirp, FadesAndFrequencySweep)
{
    const auto chirp = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 520, 2450, 0.022, 1.0f);
    ASSERT_EQ(chirp.size(), 6615u);
    EXPECT_EQ(chirp.front(), 0.0f);
    EXPECT_EQ(chirp.back(), 0.0f);
    // Fade-in on 0 ... 969 (970 samples of fade), full level 970 ... 5644, fade-out 5645 ... 6614.
    const double pi = std::numbers::pi;
    const double L = std::log(2450.0 / 520.0);
    // The phase is the integral of a frequency that grows as 520 * (2450 / 520)^(t / 0.15), which
    // is where the division by L comes from.
    auto phase = [&](std::size_t i) {
        const double t = double(i) / 44100;
        return 2 * pi * 520 * (0.15 / L) * (std::pow(2450.0 / 520.0, t / 0.15) - 1);
    };
    EXPECT_FLOAT_EQ(chirp[500], float(std::sin(phase(500)) * (1 - std::cos(pi * 500 / 970)) / 2));
    EXPECT_FLOAT_EQ(chirp[970], float(std::sin(phase(970))));
    EXPECT_FLOAT_EQ(chirp[5644], float(std::sin(phase(5644))));
    EXPECT_FLOAT_EQ(chirp[5645], float(std::sin(phase(5645)) * (1 - std::cos(pi * 969 / 970)) / 2));
}

TEST(LogChirp, EqualFrequenciesGiveAToneAndShortDurationsOneZeroSample)
{
    // With equal ends the logarithm of their ratio is 0 and the sweep formula would divide by it,
    // so this case needs a plain tone.
    const auto tone = AcousticSyncCalibrator::generateLogChirp(48000, 0.1, 1000, 1000, 0.01, 0.5f);
    ASSERT_EQ(tone.size(), 4800u);
    const std::size_t i = 2400; // full level
    EXPECT_FLOAT_EQ(tone[i], 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000)));
    EXPECT_EQ(tone.front(), 0.0f);
    EXPECT_EQ(tone.back(), 0.0f);

    // None of these durations amounts to two samples; the result is then a single 0 and not an
    // empty vector.
    for (double duration : { 0.0, 1.0 / 48000, -1.0, std::nan("") }) {
        const auto one = AcousticSyncCalibrator::generateLogChirp(48000, duration, 520, 2450, 0.022, 1.0f);
        ASSERT_EQ(one.size(), 1u) << duration;
        EXPECT_EQ(one[0], 0.0f);
    }
    // A fade longer than half the sweep is cut to half of it; no fade leaves the sweep unwindowed.
    const auto unfaded = AcousticSyncCalibrator::generateLogChirp(1000, 0.1, 100, 100, 0, 1.0f);
    EXPECT_FLOAT_EQ(unfaded[1], float(std::sin(2 * std::numbers::pi * 100 / 1000)));
    // The 1 s fade is cut to 0.05 s, 50 of the 100 samples, so fade-in and fade-out meet in the
    // middle.
    const auto allFade = AcousticSyncCalibrator::generateLogChirp(1000, 0.1, 100, 100, 1.0, 1.0f);
    EXPECT_EQ(allFade.size(), 100u);
    EXPECT_EQ(allFade.front(), 0.0f);
    EXPECT_EQ(allFade.back(), 0.0f);
}

} // namespace
} // namespace tandrel
