/*
 * Measures how well the analysis recovers known speaker delays from simulated recordings, and
 * which errors it gives when it can't. A test describes a room, recordProbe() renders a probe into
 * a recording of it, and analyzeStereo() or analyzeOneSide() searches that recording; chirpsAt()
 * and the direct calls to the calibrator set timings that no schedule offers. The delay is the
 * left arrival minus the right one, so it is negative when the left path is the shorter. When both
 * chirps are missing, the left side is the one reported.
 */
#include "tests/calibration/CalibrationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tandrel {
namespace {

using namespace testing;
using Target = CalibrationChannelTarget;
using Room = SimulatedRoom::Description;

// Both texts are compared word for word with the error's message; the left one goes with code -2,
// the right one with -3.
const char* const kWeakLeft = "Left speaker signal too weak or masked by ambient noise.";
const char* const kWeakRight = "Right speaker signal too weak or masked by ambient noise.";

// The checks are non-fatal, so one wrong error shows its domain, code and message at once.
void expectError(const Error& error, int code, const std::string& message)
{
    EXPECT_EQ(error.domain, "AcousticSyncCalibrator");
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message);
}

// --- Recovery: the delay of rooms whose answer is known ---

struct RecoveryCase {
    // Becomes the test's suffix, for which GoogleTest accepts letters, digits and underscores but
    // no dots, hence noiseSigma0_3.
    const char* name;
    Room room;
    bool airPlay;
    float expectedDelayMs;
    float toleranceMs;
};

// Both speakers get the same reflection, 4.2 ms behind the direct sound. If the search locked on
// to both reflections the delay would still be right, so only the 0.4 ms bound on the arrivals
// would show the mistake.
Room multipathRoom()
{
    Room room = twoSpeakerRoom(18.0, 212.5);
    room.speakers[0].reflections = { { 4.2, 0.65f } };
    room.speakers[1].reflections = { { 4.2, 0.65f } };
    return room;
}

// With both gains at 0.3 the delay must be found up to sigma 1.0, while sigma 3.0 has to fail on
// the left side.
Room noisyRoom(double sigma)
{
    Room room = twoSpeakerRoom(40, 65, 48000, 0.3f, 0.3f);
    room.noise = { sigma, 7, 50, 0.05f };
    return room;
}

// A 20 ppm error over the 770 ms between the two arrivals (550 ms separation plus 220 ms) is about
// 0.015 ms, well inside the 0.1 ms tolerance.
Room skewedRoom()
{
    Room room = twoSpeakerRoom(30, 250);
    room.microphone.clockSkewPpm = 20;
    return room;
}

// A weak but real left chirp arriving 60 ms before a loud right one (the right chirp plays 550 ms
// after the left one).
Room weakButRealRoom() { return twoSpeakerRoom(540, 50, 48000, 0.2f, 0.9f); }

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, FindsTheDelayBetweenTheSpeakers)
{
    const RecoveryCase& c = GetParam();
    const auto result = analyzeStereo(recordProbe(c.room, c.airPlay));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_NEAR(result->delayMs, c.expectedDelayMs, c.toleranceMs);
    const double expectedLeft = c.room.speakers[0].pathLatencyMs;
    const double expectedRight = c.room.speakers[1].pathLatencyMs;
    EXPECT_NEAR(result->leftArrivalMs, expectedLeft, 0.4);
    EXPECT_NEAR(result->rightArrivalMs, expectedRight, 0.4);
    EXPECT_GE(result->snrDB, 15.5f);
}

// zeroOffset has a tolerance of 0, because the dead band turns small deviations into exactly 0.
// The 1263 ms path needs the AirPlay schedule, as the local one allows for paths of 720 ms only.
INSTANTIATE_TEST_SUITE_P(Rooms, Recovery,
    ::testing::Values(RecoveryCase { "multipath", multipathRoom(), false, -194.5f, 0.4f },
        RecoveryCase { "airPlayLeftWiredRight", twoSpeakerRoom(1263, 135, 44100, 0.25f, 0.9f), true, 1128.0f, 0.4f },
        RecoveryCase { "zeroOffset", twoSpeakerRoom(25, 25), false, 0.0f, 0.0f },
        RecoveryCase { "skew20ppm", skewedRoom(), false, -220.0f, 0.1f },
        RecoveryCase { "noiseSigma0_3", noisyRoom(0.3), false, -25.0f, 0.4f },
        RecoveryCase { "noiseSigma1_0", noisyRoom(1.0), false, -25.0f, 0.4f },
        RecoveryCase { "weakButRealLeft", weakButRealRoom(), false, 490.0f, 0.4f }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recovery, RandomSinglePathRooms)
{
    std::mt19937 random(20261212);
    const double rates[] = { 48000, 44100, 48000, 44100, 48000, 44100, 48000, 44100, 16000, 96000 };
    for (int i = 0; i < 10; ++i) {
        // Even rooms use the local schedule and odd ones AirPlay, so 16000 Hz is tried locally and
        // 96000 Hz over AirPlay.
        const bool airPlay = i % 2 == 1;
        const double rate = rates[i];
        // The upper ends stay below the longest path each schedule allows for, 2350 ms and 720 ms.
        std::uniform_real_distribution<double> path(2, airPlay ? 2200 : 650);
        std::uniform_real_distribution<float> gain(0.3f, 1.0f);
        const Room room = twoSpeakerRoom(path(random), path(random), rate, gain(random), gain(random));
        const auto take = recordProbe(room, airPlay);
        const auto result = analyzeStereo(take);
        SCOPED_TRACE(::testing::Message() << "room " << i << ": L " << room.speakers[0].pathLatencyMs << " R "
                                          << room.speakers[1].pathLatencyMs << " at " << rate);
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Read back from the room, because C++ leaves open in which order the arguments above draw
        // their random numbers.
        const double gap = room.speakers[1].pathLatencyMs - room.speakers[0].pathLatencyMs;
        EXPECT_NEAR(result->delayMs, -gap, 0.1);
        EXPECT_NEAR(result->leftArrivalMs, room.speakers[0].pathLatencyMs, 0.05);
        EXPECT_NEAR(result->rightArrivalMs, room.speakers[1].pathLatencyMs, 0.05);
    }
}

TEST(Recovery, InputLatencyMovesTheArrivalsButNotTheDelay)
{
    Room room = twoSpeakerRoom(20, 90);
    room.microphone.adcLatencyMs = 12;
    const auto take = recordProbe(room, false);
    const auto raw = analyzeStereo(take, 0);
    const auto compensated = analyzeStereo(take, 12);
    ASSERT_TRUE(raw.ok() && compensated.ok());
    // The converter's 12 ms add to the 20 ms path unless they are passed in for subtraction; both
    // sides shift alike, so the delay stays equal.
    EXPECT_NEAR(raw->leftArrivalMs, 32, 0.05);
    EXPECT_NEAR(compensated->leftArrivalMs, 20, 0.05);
    EXPECT_NEAR(compensated->rightArrivalMs, 90, 0.05);
    EXPECT_EQ(raw->delayMs, compensated->delayMs);
    EXPECT_NEAR(compensated->delayMs, -70, 0.1);

    // An arrival earlier than its expected position, or later by less than the input latency,
    // counts as 0.
    const auto early = analyzeStereo(take, 60);
    ASSERT_TRUE(early.ok());
    // Left is heard at 32 ms, and 32 - 60 gives 0 instead of -28; right is heard at 102 ms, which
    // leaves 42.
    EXPECT_EQ(early->leftArrivalMs, 0);
    EXPECT_NEAR(early->rightArrivalMs, 42, 0.05);
    RoomTake late = take;
    // 1920 samples at 48000 Hz move the left arrival from 32 ms to -8 ms, which has to come out as
    // 0.
    late.recording.originSample += 1920; // marked 40 ms late
    const auto negative = analyzeStereo(late, 0);
    ASSERT_TRUE(negative.ok()) << negative.error().message;
    EXPECT_EQ(negative->leftArrivalMs, 0);
}

TEST(Recovery, WeakerSideDecidesTheSignalToNoiseFigure)
{
    Room room = twoSpeakerRoom(40, 300, 48000, 0.2f, 0.6f);
    room.noise = { 0.2, 3, 0, 0 };
    const auto take = recordProbe(room, false);
    const auto stereo = analyzeStereo(take);
    ASSERT_TRUE(stereo.ok());
    // The same windows analysed one side at a time.
    const auto& s = take.schedule;
    const auto& r = take.recording;
    const auto left = AcousticSyncCalibrator::analyzeSingleChannelRecording(r.samples, r.sampleRate, r.originSample,
        s.warmupDurationSec, s.chirpDurationSec, s.maxPathLatencySec, true, 0);
    const auto right = AcousticSyncCalibrator::analyzeSingleChannelRecording(r.samples, r.sampleRate, r.originSample,
        s.warmupDurationSec + s.separationSec, s.chirpDurationSec, s.maxPathLatencySec, false, 0);
    ASSERT_TRUE(left.ok() && right.ok());
    EXPECT_LT(left->snrDB, right->snrDB);
    // The comparison is exact: the stereo call has to report the weaker side's figure itself, not
    // a mean.
    EXPECT_EQ(stereo->snrDB, left->snrDB);
}

// --- Failures ---

TEST(Failures, MissingOrMaskedChirpsFailTheirSide)
{
    struct Case {
        const char* name;
        Room room;
        int code;
    };
    Room leftSilent = twoSpeakerRoom(0, 50);
    leftSilent.speakers[0].enabled = false;
    Room rightSilent = twoSpeakerRoom(30, 50);
    rightSilent.speakers[1].enabled = false;
    Room airPlayRightSilent = twoSpeakerRoom(1263, 135, 48000);
    airPlayRightSilent.speakers[1].enabled = false;
    Room silence = twoSpeakerRoom(30, 50);
    // Silence misses both chirps yet expects -2, since the left side is reported first.
    silence.speakers[0].enabled = silence.speakers[1].enabled = false;
    const Case cases[] = {
        { "left speaker silent", leftSilent, -2 },
        { "right speaker silent", rightSilent, -3 },
        // The left chirp arrives late enough to lie in the right chirp's window.
        { "right silent, left late", airPlayRightSilent, -3 },
        { "silence", silence, -2 },
        { "noise sigma 3", noisyRoom(3.0), -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = analyzeStereo(recordProbe(c.room, c.room.speakers[0].pathLatencyMs > 1000));
        ASSERT_FALSE(result.ok()) << "delay " << result->delayMs;
        expectError(result.error(), c.code, c.code == -2 ? kWeakLeft : kWeakRight);
    }
}

TEST(Failures, AToneWithoutChirpIsNoArrival)
{
    std::vector<float> hum(48000 * 2);
    // 0.13 rad a sample is about 993 Hz at 48000 Hz, inside the left sweep of 520 to 2450 Hz, so
    // frequency alone can't rule the tone out.
    for (std::size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.002f * float(std::sin(0.13 * double(i)));
    const auto result = AcousticSyncCalibrator::analyzeRecording(hum, 48000, 4800, 0.2, 0.55, 0.15, 0.72, 0);
    ASSERT_FALSE(result.ok());
    expectError(result.error(), -2, kWeakLeft);
}

TEST(Failures, ShortCapturesAndUnusableRates)
{
    // The chirp takes 7200 samples here; a capture of 7264 is still too short and one of 7265
    // passes.
    const auto n = std::size_t(std::round(48000 * 0.15));
    const std::vector<float> tooShort(n + 64, 0.5f);
    const auto stereo = AcousticSyncCalibrator::analyzeRecording(tooShort, 48000, 0, 0.2, 0.55, 0.15, 0.72, 0);
    ASSERT_FALSE(stereo.ok());
    expectError(stereo.error(), -1, "Microphone capture too short to analyze the signal.");
    const auto single
        = AcousticSyncCalibrator::analyzeSingleChannelRecording(tooShort, 48000, 0, 0.2, 0.15, 0.72, true, 0);
    ASSERT_FALSE(single.ok());
    expectError(single.error(), -1, "Microphone capture too short to measure latency.");

    // Long enough to pass the length check, so the errors below come from the rate or the chirp
    // duration.
    const std::vector<float> longEnough(48000, 0.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : { 0.0, -48000.0, nan, inf }) {
        const auto bad = AcousticSyncCalibrator::analyzeRecording(longEnough, rate, 0, 0.2, 0.55, 0.15, 0.72, 0);
        ASSERT_FALSE(bad.ok()) << rate;
        EXPECT_EQ(bad.error().code, -1) << rate;
    }
    // A reference under 32 samples.
    const auto tiny = AcousticSyncCalibrator::analyzeRecording(longEnough, 48000, 0, 0.2, 0.55, 0.0006, 0.72, 0);
    ASSERT_FALSE(tiny.ok());
    EXPECT_EQ(tiny.error().code, -1);
    // One sample more than the gate passes it (and finds nothing in silence).
    const std::vector<float> justLongEnough(n + 65, 0.0f);
    const auto passed = AcousticSyncCalibrator::analyzeRecording(justLongEnough, 48000, 0, 0, 0, 0.15, 0.72, 0);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.error().code, -2);
}

TEST(Failures, MarksAndTimingsOutsideTheRecordingAreClamped)
{
    const auto take = recordProbe(twoSpeakerRoom(20, 40), false);
    const auto& r = take.recording;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t start;
        double warmup;
        double maxPath;
    };
    // Turning NaN or 1e300 into an integer is undefined in C++, so these timings must be bounded
    // before they become sample positions. Each case has to end in an error, whichever one it is.
    for (const Case& c : { Case { std::int64_t(r.samples.size()) * 4, 0.2, 0.72 }, Case { -5'000'000, 0.2, 0.72 },
             Case { std::numeric_limits<std::int64_t>::max() / 2, 0.2, 0.72 }, Case { 0, nan, 0.72 },
             Case { 0, 0.2, nan }, Case { 0, 1e300, 1e300 } }) {
        const auto result = AcousticSyncCalibrator::analyzeRecording(
            r.samples, r.sampleRate, c.start, c.warmup, 0.55, 0.15, c.maxPath, 0);
        EXPECT_FALSE(result.ok()) << c.start << " " << c.warmup << " " << c.maxPath;
    }
}

TEST(Failures, NonFiniteSamplesCountAsSilence)
{
    auto take = recordProbe(twoSpeakerRoom(20, 100), false);
    auto& samples = take.recording.samples;
    // A burst of garbage between the chirps, and one NaN in each chirp's arrival.
    for (std::size_t i = 30000; i < 30100; ++i)
        samples[i] = std::numeric_limits<float>::quiet_NaN();
    samples[30200] = std::numeric_limits<float>::infinity();
    // 0.3 s lies inside the left chirp, which arrives at 0.2 + 0.02 = 0.22 s and lasts 0.15 s.
    samples[take.recording.originSample + std::int64_t(0.3 * 48000)] = std::numeric_limits<float>::quiet_NaN();
    const auto result = analyzeStereo(take);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_NEAR(result->delayMs, -80, 0.1);

    // A recording of nothing but NaN finds nothing.
    std::fill(samples.begin(), samples.end(), std::numeric_limits<float>::quiet_NaN());
    const auto nothing = analyzeStereo(take);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().code, -2);
}

// --- The delay's rounding and limits ---

// A recording with the left chirp at `leftSec` and the right one at `rightSec` after the origin.
RoomTake chirpsAt(double leftSec, double rightSec)
{
    std::vector<std::vector<float>> signals(2);
    // The left sweep rises and the right one falls, which lets the search tell them apart even
    // where their order is swapped.
    const auto left = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 520, 2450, 0.022, 0.5f);
    const auto right = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 3100, 680, 0.022, 0.5f);
    // Cutting to whole samples moves a chirp by less than 1/44100 s, about 0.023 ms, within the
    // 0.05 ms tolerance.
    signals[0].assign(std::size_t(leftSec * 44100), 0.0f);
    signals[0].insert(signals[0].end(), left.begin(), left.end());
    signals[1].assign(std::size_t(rightSec * 44100), 0.0f);
    signals[1].insert(signals[1].end(), right.begin(), right.end());
    RoomTake take { CalibrationProbeSchedule(false, 0.5f, Target::stereoPair), {} };
    take.recording = SimulatedRoom::render(twoSpeakerRoom(0, 0), signals, 44100, 0.1, std::max(leftSec, rightSec) + 1);
    return take;
}

TEST(DelayLimits, DeadBandAndClamps)
{
    struct Case {
        double leftSec;
        double rightSec;
        double separationSec;
        double maxPathSec;
        float delayMs;
    };
    // The delay is the scheduled separation minus the measured gap: 550 - 549.4 gives 0.6 ms, 1000
    // - 4000 gives -3000, held at -2500, and 1000 + 2000 gives 3000, held at 2500. The 3.5 s path
    // limit keeps the 3 s shifts inside the search.
    const Case cases[] = {
        { 0.2, 0.75 + 0.0003, 0.55, 0.72, 0.0f }, // 0.3 ms off the schedule
        { 0.2, 0.75 - 0.0006, 0.55, 0.72, 0.6f },
        { 0.2, 0.2 + 4.0, 1.0, 3.5, -2500.0f }, // the gap is 3 s longer than scheduled
        { 0.2 + 3.2, 0.2 + 0.2 + 1.0, 1.0, 3.5, 2500.0f }, // 3 s shorter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.leftSec << " / " << c.rightSec);
        const RoomTake take = chirpsAt(c.leftSec, c.rightSec);
        const auto& r = take.recording;
        const auto result = AcousticSyncCalibrator::analyzeRecording(
            r.samples, r.sampleRate, r.originSample, 0.2, c.separationSec, 0.15, c.maxPathSec, 0);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_NEAR(result->delayMs, c.delayMs, 0.05f);
    }
}

// --- One speaker at a time ---

TEST(SingleChannel, MeasuresEachSideAlone)
{
    for (bool left : { true, false }) {
        SCOPED_TRACE(left ? "left" : "right");
        Room room = twoSpeakerRoom(137.25, 311.5, 44100);
        room.microphone.adcLatencyMs = 8;
        const auto take = recordProbe(room, true, left ? Target::leftOnly : Target::rightOnly);
        const auto result = analyzeOneSide(take, left, 8);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_NEAR(result->arrivalMs, left ? 137.25 : 311.5, 0.05);
        EXPECT_GT(result->snrDB, 15.5f);

        // Listening for the other side's chirp finds nothing.
        Room silent = room;
        // The probe drives one channel and that channel's speaker is off, so no chirp reaches the
        // recording.
        silent.speakers[left ? 0 : 1].enabled = false;
        const auto missing = analyzeOneSide(recordProbe(silent, true, left ? Target::leftOnly : Target::rightOnly), left);
        ASSERT_FALSE(missing.ok());
        expectError(missing.error(), left ? -2 : -3, left ? kWeakLeft : kWeakRight);
    }
}

TEST(SingleChannel, AReflectionLouderThanTheDirectSound)
{
    // The direct path counts while it reaches 0.55 of the reflection's correlation peak.
    for (const auto& [directShare, expectedMs] : { std::pair { 0.6f, 50.0 }, std::pair { 0.5f, 60.0 } }) {
        SCOPED_TRACE(directShare);
        Room room = twoSpeakerRoom(50, 50, 48000, 0.8f * directShare, 0);
        // The reflection's gain is relative to the direct sound, so it has level 0.8 in both cases
        // and the direct sound 0.48 or 0.4. A share of 0.6 is above 0.55 and gives 50 ms; 0.5 is
        // below and gives the reflection's 60 ms.
        room.speakers[0].reflections = { { 10, 1.0f / directShare } };
        const auto result = analyzeOneSide(recordProbe(room, false, Target::leftOnly), true);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_NEAR(result->arrivalMs, expectedMs, 0.05);
    }
}

} // namespace
} // namespace tandrel
