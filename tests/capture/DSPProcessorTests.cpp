/*
 * Pins down what DSPProcessor gives for known input: exact 16-bit samples, clamped and refused
 * settings, the pan and receiver volume curves, speaker delay, meters and the activity timestamp.
 * The table-driven tests build a fresh processor per row, write its settings, push constant stereo
 * quanta through processStereoQuantum and compare samples or meter reads. Gain changes ramp over
 * frames, so settled levels need several quanta, whereas a processor that has not processed
 * anything yet starts at its target gain. Log checks read the sink held by the DSPTest fixture.
 */
#include "capture/DSPProcessor.h"

#include "capture/AudioRoutingMode.h"
#include "capture/DSPOutputMode.h"
#include "tests/capture/DSPTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace tandrel {
namespace {

using testing::constantInput;
using testing::DSPTest;
using testing::kFrames;
using testing::kSettleQuanta;
using testing::processRepeatedly;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Levels -----------------------------------------------------------------------------------

struct LevelCase {
    const char* name;
    DSPOutputMode mode;
    float balance;
    // Only gates the sound: at 0.001 or below the output is silent, and above that the samples do
    // not depend on it.
    float volume;
    bool muted;
    float inLeft;
    float inRight;
    int outLeft;
    int outRight;
};

// Settled 16-bit output of a constant input. 23169 is 0.70710677 (the centre of the pan law)
// truncated; 31157 is the -3 dB mono sum 1.4142 through the limiter (0.95087); 29490 is a full
// side at 1.0 through the limiter (0.9).
const LevelCase kLevelCases[] = {
    { "centre full scale", DSPOutputMode::stereo, 0, 0.65f, false, 1, 1, 23169, 23169 },
    { "centre negative", DSPOutputMode::stereo, 0, 0.65f, false, -1, -0.5f, -23169, -11584 },
    { "quarter scale", DSPOutputMode::stereo, 0, 0.65f, false, 0.25f, 0.25f, 5792, 5792 },
    { "mono of full scale", DSPOutputMode::monoFallback, 0, 0.65f, false, 1, 1, 31157, 31157 },
    { "mono of opposite channels", DSPOutputMode::monoFallback, 0, 0.65f, false, 1, -1, 0, 0 },
    { "mono ignores balance", DSPOutputMode::monoFallback, -1, 0.65f, false, 1, 1, 31157, 31157 },
    { "balance fully left", DSPOutputMode::stereo, -1, 0.65f, false, 1, 1, 29490, 0 },
    { "balance fully right", DSPOutputMode::stereo, 1, 0.65f, false, 1, 1, 0, 29490 },
    { "volume does not scale samples", DSPOutputMode::stereo, 0, 1.0f, false, 1, 1, 23169, 23169 },
    { "volume just above the gate", DSPOutputMode::stereo, 0, 0.0011f, false, 1, 1, 23169, 23169 },
    { "volume at the gate", DSPOutputMode::stereo, 0, 0.001f, false, 1, 1, 0, 0 },
    { "muted", DSPOutputMode::stereo, 0, 0.65f, true, 1, 1, 0, 0 },
    { "muted mono", DSPOutputMode::monoFallback, 0, 0.65f, true, 1, 1, 0, 0 },
};

// Each row gets a new processor, so no ramp or setting carries over from the row before. In the
// second row the right side is -0.5 * 0.70710677 * 32767 = -11584.9, which truncation toward zero
// turns into -11584, not -11585.
TEST_F(DSPTest, SettledOutputLevels)
{
    for (const auto& c : kLevelCases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        dsp.outputMode = c.mode;
        dsp.balance = c.balance;
        dsp.masterVolume = c.volume;
        dsp.isMuted = c.muted;
        const auto out = processRepeatedly(dsp, constantInput(c.inLeft, c.inRight), kSettleQuanta);
        // Every frame is compared, not just the last, so a gain still ramping after kSettleQuanta
        // fails here.
        for (std::size_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(out.leftSpeakerPCM[i],
                (PCMStereoFrame { static_cast<std::int16_t>(c.outLeft), static_cast<std::int16_t>(c.outLeft) }))
                << "frame " << i;
            ASSERT_EQ(out.rightSpeakerPCM[i],
                (PCMStereoFrame { static_cast<std::int16_t>(c.outRight), static_cast<std::int16_t>(c.outRight) }))
                << "frame " << i;
        }
    }
}

// A mute only moves the target gain to 0; the running gain then closes 0.6% of the remaining
// distance per frame, which avoids a click.
TEST_F(DSPTest, FirstQuantumStartsAtTargetLevelAndChangesRampSmoothly)
{
    DSPProcessor dsp;
    const auto input = constantInput(1, 1);
    auto out = dsp.processStereoQuantum(input);
    EXPECT_EQ(out.leftSpeakerPCM[0].left, 23169); // no ramp from zero at creation

    dsp.isMuted = true;
    out = dsp.processStereoQuantum(input);
    // One smoothing step per frame: 0.994 of the gain after the first frame, and falling.
    EXPECT_EQ(out.leftSpeakerPCM[0].left, static_cast<std::int16_t>(0.70710677f * 0.994f * 32767.0f));
    // The fall stays strict even after truncation to integers: 500 frames would leave 0.994^500 =
    // 0.049 of 23169, about 1140, where one step still takes off about 7.
    for (std::size_t i = 1; i < kFrames; ++i)
        ASSERT_LT(out.leftSpeakerPCM[i].left, out.leftSpeakerPCM[i - 1].left) << "frame " << i;
    EXPECT_GT(out.leftSpeakerPCM[kFrames - 1].left, 0);
}

TEST_F(DSPTest, ShortAndOversizedInput)
{
    DSPProcessor dsp;
    // The output has the full quantum length whatever the input: 200 frames give 200 samples at
    // level, then zeros.
    auto out = dsp.processStereoQuantum(constantInput(1, 1, 200));
    for (std::size_t i = 0; i < kFrames; ++i) {
        const std::int16_t expected = i < 200 ? 23169 : 0;
        ASSERT_EQ(out.leftSpeakerPCM[i].left, expected) << "frame " << i;
        ASSERT_EQ(out.rightSpeakerPCM[i].right, expected) << "frame " << i;
    }

    // A trailing odd value is not a frame.
    const std::vector<float> threeValues { 1, 1, 1 };
    // One whole frame and a leftover value: frame 0 sounds and frame 1 is already silence. Frame 0
    // at full level also shows that the padded quantum before it left the gains alone.
    out = dsp.processStereoQuantum(threeValues);
    EXPECT_EQ(out.leftSpeakerPCM[0].left, 23169);
    EXPECT_EQ(out.leftSpeakerPCM[1].left, 0);

    // Frames beyond one quantum are ignored.
    out = dsp.processStereoQuantum(constantInput(1, 1, 600));
    EXPECT_EQ(out.leftSpeakerPCM[kFrames - 1].left, 23169);
}

// Neither input holds a whole frame; the second has a left value without its right. Ramps and
// fades stand still during such quanta, so a stalled source does not use up a fade unheard.
TEST_F(DSPTest, EmptyInputGivesSilenceAndLeavesGainsAndFadesAlone)
{
    for (const std::vector<float>& empty : { std::vector<float> {}, std::vector<float> { 0.9f } }) {
        DSPProcessor dsp;
        dsp.beginPreCalibrationFadeOut(0.01); // a 441-frame fade
        dsp.isMuted = true; // the target gains drop to 0; the current gains must not move
        // 50 quanta are far more than 441 frames, so a fade that advanced on empty input would be
        // complete by the end.
        for (int i = 0; i < 50; ++i) {
            const auto out = dsp.processStereoQuantum(empty);
            ASSERT_EQ(out.peakLeft, 0.0f);
            ASSERT_EQ(out.peakRight, 0.0f);
            for (const auto& frame : out.leftSpeakerPCM)
                ASSERT_EQ(frame, PCMStereoFrame {});
        }
        EXPECT_FALSE(dsp.isPreCalibrationFadeOutComplete()) << "empty quanta moved the fade";
        // Drops the pending fade, so that the sample below depends on the gains alone. Had they
        // followed the mute, 0.994 per frame over 50 quanta would have brought them close to 0.
        dsp.resetCalibrationAudioState();
        dsp.isMuted = false;
        EXPECT_EQ(dsp.processStereoQuantum(constantInput(1, 1)).leftSpeakerPCM[0].left, 23169)
            << "empty quanta moved the gains";
    }
}

// A broken source must never become a full-scale click: NaN is silence, infinity is full scale,
// and nothing leaves outside the 16-bit range.
TEST_F(DSPTest, NonFiniteAndHugeInputSamples)
{
    struct Case {
        const char* name;
        DSPOutputMode mode;
        float inLeft;
        float inRight;
        int outLeft;
        int outRight;
    };
    // Infinity counts as 1 before the gain, giving 0.70710677 * 32767 = 23169, while 1e30 keeps
    // its size through the gain and is limited to 32767. In mono a NaN counts as 0, so (0 + 1) *
    // 0.70710677 gives 23169 on both sides. 3e38 + 3e38 exceeds the float range of about 3.4e38
    // and still ends at 32767.
    const Case cases[] = {
        { "NaN", DSPOutputMode::stereo, kNaN, kNaN, 0, 0 },
        { "infinities", DSPOutputMode::stereo, kInf, -kInf, 23169, -23169 },
        { "huge finite", DSPOutputMode::stereo, 1e30f, -1e30f, 32767, -32767 },
        { "mono NaN plus full scale", DSPOutputMode::monoFallback, kNaN, 1, 23169, 23169 },
        { "mono sum overflowing", DSPOutputMode::monoFallback, 3e38f, 3e38f, 32767, 32767 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        dsp.outputMode = c.mode;
        const auto out = dsp.processStereoQuantum(constantInput(c.inLeft, c.inRight));
        EXPECT_EQ(out.leftSpeakerPCM[0].left, c.outLeft);
        EXPECT_EQ(out.rightSpeakerPCM[0].left, c.outRight);
        EXPECT_FALSE(std::isnan(out.peakLeft));
        EXPECT_FALSE(std::isnan(out.peakRight));
    }

    // Held silent, an overflowing mono sum times the zero fade is NaN inside the mix: it must
    // still leave as silence with zero peaks.
    DSPProcessor dsp;
    dsp.outputMode = DSPOutputMode::monoFallback;
    dsp.holdCalibrationSilence();
    const auto out = dsp.processStereoQuantum(constantInput(3e38f, 3e38f));
    EXPECT_EQ(out.leftSpeakerPCM[0], PCMStereoFrame {});
    EXPECT_EQ(out.peakLeft, 0.0f);
}

// ---- Settings ---------------------------------------------------------------------------------

TEST_F(DSPTest, SettingsAreClampedIntoTheirRanges)
{
    struct Case {
        const char* name;
        // A pointer to member lets one table drive all three settings through the same checks.
        Published<float> DSPProcessor::*property;
        float written;
        float stored;
    };
    const Case cases[] = {
        { "balance above", &DSPProcessor::balance, 2, 1 },
        { "balance below", &DSPProcessor::balance, -7, -1 },
        { "volume above", &DSPProcessor::masterVolume, 1.5f, 1 },
        { "volume below", &DSPProcessor::masterVolume, -1, 0 },
        { "delay above", &DSPProcessor::interSpeakerDelayMs, 3000, 2500 },
        { "delay below", &DSPProcessor::interSpeakerDelayMs, -3000, -2500 },
        { "delay inside", &DSPProcessor::interSpeakerDelayMs, -123.5f, -123.5f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        std::vector<float> seen;
        // Subscribing does not deliver the current value: after the write, seen must hold the
        // accepted value and nothing else.
        auto subscription = (dsp.*c.property).subscribe([&](float v) { seen.push_back(v); });
        (dsp.*c.property) = c.written;
        EXPECT_EQ((dsp.*c.property).get(), c.stored);
        // Told once, with the accepted value: a clamp that re-wrote from inside its own notice
        // reached later subscribers twice, first with the value it was about to refuse.
        EXPECT_EQ(seen, std::vector<float>{ c.stored });
    }
}

// A NaN from a URL or a stored setting must never reach the samples, nor any subscriber.
TEST_F(DSPTest, NonFiniteSettingsAreRefusedAndLogged)
{
    struct Case {
        const char* name;
        Published<float> DSPProcessor::*property;
        float written;
    };
    const Case cases[] = {
        { "balance NaN", &DSPProcessor::balance, kNaN },
        { "balance infinity", &DSPProcessor::balance, kInf },
        { "volume NaN", &DSPProcessor::masterVolume, kNaN },
        { "delay minus infinity", &DSPProcessor::interSpeakerDelayMs, -kInf },
        { "delay NaN", &DSPProcessor::interSpeakerDelayMs, kNaN },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for this row, so the error count below covers this write only and not
        // refusals from earlier rows.
        logSink_ = std::make_shared<testing::RecordingLogSink>();
        DiagnosticLogger::shared().setSink(logSink_);
        DSPProcessor dsp;
        // Balance and volume differ from their defaults of 0 and 0.65, so a refusal that fell back
        // to a default would show in the kept value.
        dsp.balance = 0.25f;
        dsp.masterVolume = 0.5f;
        dsp.interSpeakerDelayMs = 0; // no delay, so the first output frame shows the gains
        const auto before = processRepeatedly(dsp, constantInput(0.5f, 0.5f), kSettleQuanta);
        const float kept = (dsp.*c.property).get();

        std::vector<float> seen;
        auto subscription = (dsp.*c.property).subscribe([&](float v) { seen.push_back(v); });
        (dsp.*c.property) = c.written;

        EXPECT_EQ((dsp.*c.property).get(), kept);
        EXPECT_TRUE(seen.empty()) << "refused: nothing changed, nobody is told";
        EXPECT_EQ(logSink_->errorCount(), 1u);
        // Identical frames for the same input show that the refused value did not reach the gains
        // or the delay either.
        const auto after = processRepeatedly(dsp, constantInput(0.5f, 0.5f), kSettleQuanta);
        EXPECT_EQ(after.leftSpeakerPCM, before.leftSpeakerPCM);
        EXPECT_EQ(after.rightSpeakerPCM, before.rightSpeakerPCM);
    }
}

// Balance b maps to the angle (b + 1) * pi / 4; the left gain is its cosine and the right its
// sine. Balance -0.5 gives pi / 8: cos = 0.92388 is -0.688 dB and sin = 0.38268 is -8.343 dB. The
// squares add up to 1, so the total power stays constant, with -3.01 dB a side at the centre.
TEST_F(DSPTest, PanLawAtBalancePoints)
{
    constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
    struct Case {
        float balance;
        float leftDB;
        float rightDB;
    };
    const Case cases[] = {
        { -1, 0, kMinusInf }, { -0.5f, -0.68769f, -8.34321f }, { 0, -3.0103f, -3.0103f },
        { 0.5f, -8.34321f, -0.68769f },
        { 1, kMinusInf, 0 }, // cos(pi/2) as a Float is tiny but not 0; below the floor it is -inf
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.balance);
        DSPProcessor dsp;
        dsp.balance = c.balance;
        // The difference of two equal infinities is NaN, so infinite expectations are compared
        // exactly and not by tolerance.
        if (std::isinf(c.leftDB))
            EXPECT_EQ(dsp.panLawLeftDB(), c.leftDB);
        else
            EXPECT_NEAR(dsp.panLawLeftDB(), c.leftDB, 1e-4);
        if (std::isinf(c.rightDB))
            EXPECT_EQ(dsp.panLawRightDB(), c.rightDB);
        else
            EXPECT_NEAR(dsp.panLawRightDB(), c.rightDB, 1e-4);
    }
}

TEST_F(DSPTest, ReceiverVolumeCurve)
{
    struct Case {
        float volume;
        bool muted;
        float dB;
    };
    const Case cases[] = {
        { 1, false, 0 },
        { 0.65f, false, -10.5f },
        { 0.5f, false, -15 },
        { 0.0011f, false, -29.967f },
        { 0.001f, false, -144 },
        { 0, false, -144 },
        { -0.5f, false, -144 },
        { 2, false, 0 },
        { 0.65f, true, -144 },
        { 1, true, -144 },
        { kNaN, false, -144 },
        { kInf, false, -144 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volume << (c.muted ? " muted" : ""));
        EXPECT_NEAR(DSPProcessor::computeRaopVolumeDB(c.volume, c.muted), c.dB, 1e-4);
    }

    DSPProcessor dsp;
    // A new processor has volume 0.65. The call works from the current settings, so each write
    // below shows at once, with no quantum in between.
    EXPECT_NEAR(dsp.raopVolumeDB(), -10.5f, 1e-4);
    dsp.masterVolume = 0.0011f;
    EXPECT_NEAR(dsp.raopVolumeDB(), -29.967f, 1e-4);
    dsp.masterVolume = 0.001f;
    EXPECT_EQ(dsp.raopVolumeDB(), -144);
    dsp.masterVolume = 0.8f;
    dsp.isMuted = true;
    EXPECT_LE(dsp.raopVolumeDB(), -140); // muted reads as silence to the receivers
}

TEST_F(DSPTest, OutputModeChangeIsLoggedAndAppliesAtTheNextQuantum)
{
    EXPECT_EQ(rawValue(DSPOutputMode::stereo), "Stereo");
    EXPECT_EQ(rawValue(DSPOutputMode::monoFallback), "Mono Channel");
    EXPECT_EQ(dspOutputModeFromRawValue("Mono Channel"), DSPOutputMode::monoFallback);
    EXPECT_EQ(dspOutputModeFromRawValue("Stereo"), DSPOutputMode::stereo);
    // Matching is case-sensitive, and an unknown string gives nullopt rather than a default mode.
    EXPECT_EQ(dspOutputModeFromRawValue("stereo"), std::nullopt);

    DSPProcessor dsp;
    const auto input = constantInput(1, 1);
    dsp.outputMode = DSPOutputMode::monoFallback;
    EXPECT_EQ(dsp.processStereoQuantum(input).leftSpeakerPCM[0].left, 31157);
    dsp.outputMode = DSPOutputMode::monoFallback; // unchanged: no line
    dsp.outputMode = DSPOutputMode::stereo;
    // The new level is there in the first frame: a mode switch is not ramped the way a mute is.
    EXPECT_EQ(dsp.processStereoQuantum(input).leftSpeakerPCM[0].left, 23169);

    const auto lines = logSink_->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, LogCategory::dsp);
    EXPECT_EQ(lines[0].message, "Mode DSP: Mode Mono activé (Sommation G+D sans saturation, -3.01 dB)");
    EXPECT_EQ(lines[1].message, "Mode DSP: Vraie Stéréo active (Séparation Gauche / Droite)");
    EXPECT_FALSE(lines[0].isError);
}

// Both directions are checked, so a string from rawValue can be parsed back to the same mode.
// Parsing is exact: "All" is not "all" and gives nullopt.
TEST(AudioRoutingModeTest, RawValues)
{
    EXPECT_EQ(rawValue(AudioRoutingMode::allSystemAudio), "all");
    EXPECT_EQ(rawValue(AudioRoutingMode::selectedApps), "selected");
    EXPECT_EQ(audioRoutingModeFromRawValue("selected"), AudioRoutingMode::selectedApps);
    EXPECT_EQ(audioRoutingModeFromRawValue("all"), AudioRoutingMode::allSystemAudio);
    EXPECT_EQ(audioRoutingModeFromRawValue("All"), std::nullopt);
}

// ---- Delay ------------------------------------------------------------------------------------

// Index of the first non-silent frame of each side after an impulse at frame 0.
std::pair<long, long> impulseArrival(DSPProcessor& dsp, long maxFrames)
{
    // -1 means the side has not sounded yet. It stays -1 if nothing arrives within the search, so
    // a lost impulse cannot pass for a delay of 0.
    std::pair<long, long> arrival { -1, -1 };
    auto input = constantInput(0, 0);
    input[0] = input[1] = 0.5f;
    // Only the first quantum holds the impulse; the later ones are silence that pushes it through
    // the delay line. The search ends when both sides have sounded, or after the whole quanta
    // needed to cover maxFrames.
    for (long start = 0; start < maxFrames && (arrival.first < 0 || arrival.second < 0);
         start += static_cast<long>(kFrames)) {
        const auto out = dsp.processStereoQuantum(input);
        input[0] = input[1] = 0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            if (arrival.first < 0 && out.leftSpeakerPCM[i].left != 0)
                arrival.first = start + static_cast<long>(i);
            if (arrival.second < 0 && out.rightSpeakerPCM[i].left != 0)
                arrival.second = start + static_cast<long>(i);
        }
    }
    return arrival;
}

// At 44.1 frames per ms, 10 ms is 441 frames, 0.06 ms is 2.6 and rounds to 3, and 0.25 ms is
// 11.025 and rounds to 11. 0.05 ms would round to 2 frames but still counts as no delay.
TEST_F(DSPTest, InterSpeakerDelay)
{
    struct Case {
        float written;
        float stored;
        long leftFrames;
        long rightFrames;
    };
    // A negative delay holds back the left speaker, a positive one the right; |d| <= 0.05 ms is
    // no delay at all; frames are |d| * 44.1 rounded.
    const Case cases[] = {
        { -10, -10, 441, 0 },
        { 10, 10, 0, 441 },
        { 0.05f, 0.05f, 0, 0 },
        { -0.05f, -0.05f, 0, 0 },
        { 0.06f, 0.06f, 0, 3 },
        { -0.25f, -0.25f, 11, 0 },
        { 2500, 2500, 0, 110250 },
        { 3000, 2500, 0, 110250 },
        { -3000, -2500, 110250, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        DSPProcessor dsp;
        dsp.interSpeakerDelayMs = c.written;
        EXPECT_EQ(dsp.interSpeakerDelayMs.get(), c.stored);
        // 111000 frames leave room for the longest delay, 2500 ms or 110250 frames; a higher delay
        // limit needs a longer search.
        const auto [left, right] = impulseArrival(dsp, 111000);
        EXPECT_EQ(left, c.leftFrames);
        EXPECT_EQ(right, c.rightFrames);
    }
}

// A delay that goes off and on again must not replay what was left in the rings back then.
TEST_F(DSPTest, DelayTurningOnAgainStartsFromSilence)
{
    DSPProcessor dsp;
    dsp.interSpeakerDelayMs = 10; // right side 441 frames late
    processRepeatedly(dsp, constantInput(1, 1), 5);
    dsp.interSpeakerDelayMs = 0;
    processRepeatedly(dsp, constantInput(0.25f, 0.25f), 5);
    // From here the right side must give 441 silent frames and then the new input at 5792. Samples
    // kept from the first, full-scale run would show up as 23169.
    dsp.interSpeakerDelayMs = 10;

    std::vector<std::int16_t> right;
    // Two quanta must cover at least 441 frames, since the first loop below indexes right up to
    // 440 without a size check.
    for (int q = 0; q < 2; ++q) {
        const auto out = dsp.processStereoQuantum(constantInput(0.25f, 0.25f));
        for (const auto& frame : out.rightSpeakerPCM)
            right.push_back(frame.left);
    }
    for (std::size_t i = 0; i < 441; ++i)
        ASSERT_EQ(right[i], 0) << "stale audio at frame " << i;
    for (std::size_t i = 441; i < right.size(); ++i)
        ASSERT_EQ(right[i], 5792) << "frame " << i;
}

// A reset empties the rings but keeps the delay setting: the left side is silent until 441 new
// frames have gone in, while the undelayed right side sounds at once.
TEST_F(DSPTest, ResetDelayLinesEmptiesBothRings)
{
    DSPProcessor dsp;
    dsp.interSpeakerDelayMs = -10; // left side 441 frames late
    processRepeatedly(dsp, constantInput(1, 1), 5);
    dsp.resetDelayLines();
    const auto out = dsp.processStereoQuantum(constantInput(0.25f, 0.25f));
    // The left side is silent for the whole quantum only because a quantum is no longer than 441
    // frames; with a longer one the tail would carry 5792.
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out.leftSpeakerPCM[i].left, 0) << "frame " << i;
        ASSERT_EQ(out.rightSpeakerPCM[i].left, 5792) << "frame " << i;
    }
}

// ---- Meters -----------------------------------------------------------------------------------

TEST(DSPMeterCurveTest, PerceptualMeterLevel)
{
    struct Case {
        float peak;
        float level;
    };
    // The expected levels fit a line in dB from -46 to -1.8, raised to the power 0.85: a peak of
    // 0.1 is -20 dB, (46 - 20) / 44.2 = 0.588, and 0.588^0.85 = 0.637. Below that span the level
    // is 0 and above it 1. Negative and NaN peaks read 0 and infinity reads 1, so a bad peak still
    // gives a level from 0 to 1.
    const Case cases[] = {
        { 0, 0 },
        { 0.005f, 0 }, // at the floor
        { 0.0050118f, 0 }, // just below -46 dB
        { 0.0051f, 0.0080260f },
        { 0.1f, 0.6369691f },
        { 0.25f, 0.7992830f },
        { 0.5f, 0.9182309f },
        { 0.812f, 0.9998292f },
        { 0.813f, 1 }, // -1.8 dB and above
        { 1, 1 },
        { 4, 1 },
        { -0.5f, 0 },
        { kNaN, 0 },
        { kInf, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        EXPECT_NEAR(DSPProcessor::perceptualMeterLevel(c.peak), c.level, 2e-6);
    }
}

TEST_F(DSPTest, MeterBallistics)
{
    DSPProcessor dsp;
    // Fast attack: 65% of the way per quantum.
    dsp.processStereoQuantum(constantInput(1, 1));
    EXPECT_NEAR(dsp.leftMeterLevel(), 0.65f, 1e-6);
    // Each quantum leaves 35% of the gap, so after 31 in all it is 0.35^31, far below the
    // tolerance.
    processRepeatedly(dsp, constantInput(1, 1), 30);
    EXPECT_NEAR(dsp.leftMeterLevel(), 1.0f, 1e-6);

    // Slow release: 0.88 per silent quantum, then 0 once below 0.005 (after 42 quanta).
    const auto silence = constantInput(0, 0);
    struct Step {
        int quanta;
        float level;
    };
    // The quanta in each step are a running total, so each round processes only the difference: 1,
    // 9, 31 and 1. 0.88^41 = 0.00529 is still above the cut-off, while 0.88^42 = 0.00466 falls
    // below 0.005 and becomes 0.
    int done = 0;
    for (const auto& step : { Step { 1, 0.88f }, Step { 10, 0.2785010f }, Step { 41, 0.0052941f }, Step { 42, 0 } }) {
        processRepeatedly(dsp, silence, step.quanta - done);
        done = step.quanta;
        EXPECT_NEAR(dsp.leftMeterLevel(), step.level, 1e-6) << step.quanta << " silent quanta";
        EXPECT_NEAR(dsp.rightMeterLevel(), step.level, 1e-6) << step.quanta << " silent quanta";
    }
}

// The pan gain counts relative to the centre, multiplied by sqrt(2) and held at 1, so the balance
// only lowers the far side. Half right, the left peak is 0.5 * 1.4142 * 0.38268 = 0.2706, while
// the right factor, 1.4142 * 0.92388 = 1.31, is held at 1 and leaves 0.25. Mono reads the average,
// (0.5 - 0.25) / 2 = 0.125, on both sides.
TEST_F(DSPTest, PeaksFollowBalanceAndFadesButNotMuteOrVolume)
{
    const auto input = constantInput(0.5f, -0.25f);
    struct Case {
        const char* name;
        DSPOutputMode mode;
        float balance;
        bool muted;
        float volume;
        float peakLeft;
        float peakRight;
    };
    const Case cases[] = {
        { "centre", DSPOutputMode::stereo, 0, false, 0.65f, 0.5f, 0.25f },
        { "muted", DSPOutputMode::stereo, 0, true, 0.65f, 0.5f, 0.25f },
        { "volume at the gate", DSPOutputMode::stereo, 0, false, 0.001f, 0.5f, 0.25f },
        { "fully left", DSPOutputMode::stereo, -1, false, 0.65f, 0.5f, 0 },
        { "half right", DSPOutputMode::stereo, 0.5f, false, 0.65f, 0.5f * 1.4142135f * 0.38268343f, 0.25f },
        { "mono", DSPOutputMode::monoFallback, 0, false, 0.65f, 0.125f, 0.125f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        dsp.outputMode = c.mode;
        dsp.balance = c.balance;
        dsp.isMuted = c.muted;
        dsp.masterVolume = c.volume;
        const auto out = dsp.processStereoQuantum(input);
        EXPECT_NEAR(out.peakLeft, c.peakLeft, 1e-6);
        EXPECT_NEAR(out.peakRight, c.peakRight, 1e-6);
    }
}

// Volume scales both sides, and the balance lowers the far side linearly, not by the pan law:
// volume 0.5 with balance 0.5 gives 0.65 * 0.5 * (1 - 0.5) = 0.1625 on the left and 0.65 * 0.5 =
// 0.325 on the right. With scaling off, even a mute is ignored.
TEST_F(DSPTest, EffectiveMetersFollowVolumeBalanceAndMute)
{
    struct Case {
        const char* name;
        bool scale;
        float volume;
        float balance;
        bool muted;
        float left;
        float right;
    };
    // Both raw meters read 0.65 after one full-scale quantum.
    const Case cases[] = {
        { "scaling off", false, 0.5f, 0.5f, true, 0.65f, 0.65f },
        { "muted", true, 0.5f, 0, true, 0, 0 },
        { "full volume centre", true, 1, 0, false, 0.65f, 0.65f },
        { "half volume, balance right", true, 0.5f, 0.5f, false, 0.1625f, 0.325f },
        { "half volume, balance left", true, 0.5f, -0.5f, false, 0.325f, 0.1625f },
        { "fully left", true, 1, -1, false, 0.65f, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSPProcessor dsp;
        // The quantum runs before the settings are written, so the differences checked below come
        // from the read itself and not from processing.
        dsp.processStereoQuantum(constantInput(1, 1));
        dsp.scaleMeterToSpeakerVolume = c.scale;
        dsp.masterVolume = c.volume;
        dsp.balance = c.balance;
        dsp.isMuted = c.muted;
        const auto [left, right] = dsp.readEffectiveMeterLevels();
        EXPECT_NEAR(left, c.left, 1e-6);
        EXPECT_NEAR(right, c.right, 1e-6);
        EXPECT_NEAR(dsp.readMeterLevels().first, 0.65f, 1e-6) << "the raw meters do not follow the mute";
    }
}

// Becoming visible keeps the current levels, while hiding clears both, so no old level is left to
// show when the meters come back.
TEST_F(DSPTest, HidingTheMetersZeroesThem)
{
    DSPProcessor dsp;
    dsp.processStereoQuantum(constantInput(1, 1));
    dsp.setIsUIVisible(true);
    EXPECT_TRUE(dsp.isUIVisible());
    EXPECT_GT(dsp.leftMeterLevel(), 0);
    dsp.setIsUIVisible(false);
    EXPECT_FALSE(dsp.isUIVisible());
    EXPECT_EQ(dsp.readMeterLevels(), (std::pair { 0.0f, 0.0f }));

    dsp.processStereoQuantum(constantInput(1, 1));
    dsp.resetMeters();
    EXPECT_EQ(dsp.readMeterLevels(), (std::pair { 0.0f, 0.0f }));
}

// The threshold for sound lies between the two peaks used here, 0.002 and 0.01. One side above it
// is enough: the right side is 0 in the second call.
TEST_F(DSPTest, AudioActivityTimestampMovesOnlyWithSound)
{
    DSPProcessor dsp;
    const double created = dsp.lastAudioActivityTimestamp();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The timestamp is set at construction, in seconds since the system clock's epoch; the 5
    // seconds allow for a slow machine.
    EXPECT_NEAR(created, now, 5.0);

    // Wait (on the clock, not a sleep) until a new timestamp would differ from the old one.
    while (std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() <= created) { }
    dsp.processStereoQuantum(constantInput(0.002f, 0.002f)); // peaks 0.002: not sound
    // Exact equality is meant: after the wait above, a timestamp taken during this quantum would
    // differ from the old one.
    EXPECT_EQ(dsp.lastAudioActivityTimestamp(), created);
    dsp.processStereoQuantum(constantInput(0.01f, 0));
    const double afterSound = dsp.lastAudioActivityTimestamp();
    EXPECT_GT(afterSound, created);

    // The same wait again: two readings of a coarse clock can be equal, and the strict comparison
    // below would then fail.
    while (std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() <= afterSound) { }
    dsp.markAudioActivityNow();
    EXPECT_GT(dsp.lastAudioActivityTimestamp(), afterSound);
}

} // namespace
} // namespace tandrel
