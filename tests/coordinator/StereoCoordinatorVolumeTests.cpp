/*
 * Checks where the coordinator's volume, mute, balance and delay actions end up: in the DSP's
 * published values, on the volume display, in the stored defaults and in the sends recorded by the
 * transmitter double. Time is virtual, so deferred work runs when loop_ is advanced, and send
 * times can be stated to the millisecond. The usual order is to set the DSP values, clear old
 * recordings, act through the coordinator or a hot key, and then read the doubles.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

#include <cmath>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using VolumeTest = StreamingFixture;

// Steps land on a grid of 64ths: the volume snaps to the nearest one, moves by the delta and is
// held within 0 to 1. For 0.65 that is 41.6, snapped to 42, plus 4 for the standard step: 46/64 =
// 0.71875. An unmuted step that reaches 0 mutes; a step taken while muted unmutes.
TEST_F(VolumeTest, StepsOnTheGridWithMuteAtTheEnds)
{
    struct Case {
        float volume;
        bool muted;
        float delta;
        float expectedVolume;
        bool expectedMuted;
    };
    const Case cases[] = {
        {0.65f, false, StereoCoordinator::standardVolumeStep, 0.71875f, false},
        {1.0f, false, StereoCoordinator::standardVolumeStep, 1.0f, false},
        {0.01f, false, -StereoCoordinator::standardVolumeStep, 0.0f, true},
        {0.5f, true, -StereoCoordinator::standardVolumeStep, 0.4375f, false},
        {0.0f, true, -StereoCoordinator::standardVolumeStep, 0.0f, false}, // only unmutes
        {0.0f, true, StereoCoordinator::fineVolumeStep, 0.015625f, false},
        {0.3f, false, StereoCoordinator::fineVolumeStep, 20.0f / 64, false}, // 19.2 snaps to 19, plus 1
    };
    auto& c = create();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.volume);
        c.dsp()->masterVolume.set(test.volume);
        c.dsp()->isMuted.set(test.muted);
        // Each case expects exactly one display entry, so the one before must go first.
        volumeDisplay_->shown.clear();
        c.adjustVolume(test.delta, true);
        EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), test.expectedVolume);
        EXPECT_EQ(c.dsp()->isMuted.get(), test.expectedMuted);
        EXPECT_THAT(volumeDisplay_->shown, ElementsAre(Pair(test.expectedVolume, test.expectedMuted)));
    }
    // With false the display is left alone: the single entry still there is from the last case.
    c.adjustVolume(StereoCoordinator::standardVolumeStep, false);
    EXPECT_EQ(volumeDisplay_->shown.size(), 1u);

    // A step that is not a number changes nothing and shows the volume as it stands.
    loop_.advance(1s);
    c.dsp()->masterVolume.set(0.5f);
    volumeDisplay_->shown.clear();
    // Comparisons with NaN are false, so a clamp built on them would let it through to the volume
    // and the store.
    c.adjustVolume(std::nanf(""), true);
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.5f);
    EXPECT_THAT(volumeDisplay_->shown, ElementsAre(Pair(0.5f, false)));
    loop_.advance(1s);
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(0.5));
}

// The limit lies between the two volumes: 0.003 is lifted to 1/16, 0.006 is kept. Without the
// lift, sound would be on with nothing to hear.
TEST_F(VolumeTest, UnmuteFromNearSilenceRestoresAnAudibleVolume)
{
    struct Case {
        float volume;
        float expected;
    };
    auto& c = create();
    for (const auto& test : {Case{0.003f, 0.0625f}, Case{0.006f, 0.006f}}) {
        c.dsp()->masterVolume.set(test.volume);
        c.dsp()->isMuted.set(true);
        c.toggleMute(true);
        EXPECT_FALSE(c.dsp()->isMuted.get());
        EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), test.expected);
    }
    c.toggleMute(false);
    EXPECT_TRUE(c.dsp()->isMuted.get());
}

TEST_F(VolumeTest, ThrottleSendsFirstAndTrailingValues)
{
    auto& c = create();
    // Lets sends from the start-up and any open throttle interval pass, so that the first change
    // below counts as a first one.
    loop_.advance(1s);
    transmitter_->volumeSends.clear();
    const auto start = loop_.now();
    for (int step = 0; step <= 9; ++step) {
        c.dsp()->masterVolume.set(0.1f + 0.05f * step);
        loop_.advance(10ms);
    }
    loop_.advance(200ms);
    std::vector<std::pair<long, float>> sends;
    for (const auto& send : transmitter_->volumeSends) {
        sends.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(send.at - start).count(), send.leftDB);
        EXPECT_EQ(send.leftDB, send.rightDB);
    }
    auto db = [](float volume) { return DSPProcessor::computeRaopVolumeDB(volume, false); };
    // Changes come every 10 ms from 0 to 90 ms. The first goes out at once; the one at 50 ms is
    // still held back, and the one at 60 ms (0.1 + 6 × 0.05 = 0.4) passes. The final 0.55, set at
    // 90 ms, follows 25 ms later, so the last value is not lost.
    EXPECT_THAT(sends, ElementsAre(Pair(0, db(0.1f)), Pair(60, db(0.4f)), Pair(115, db(0.55f))));

    // After a quiet period: one step goes out at once, and mute bypasses the throttle.
    transmitter_->volumeSends.clear();
    c.adjustVolume(StereoCoordinator::standardVolumeStep, false);
    c.toggleMute(false);
    // No time passes between the two actions, so the second send can only be there if mute skips
    // the throttle. The step itself is 0.55 × 64 = 35.2, snapped to 35, plus 4: 39/64 = 0.609375.
    ASSERT_EQ(transmitter_->volumeSends.size(), 2u);
    EXPECT_FLOAT_EQ(transmitter_->volumeSends[0].leftDB, db(0.609375f));
    EXPECT_FLOAT_EQ(transmitter_->volumeSends[1].leftDB, -144.0f);
}

TEST_F(VolumeTest, BalanceAndDelayResets)
{
    CalibratedPairProfile reversed{"R", "L", 12.0f, {}, "Mic", std::nullopt, std::nullopt};
    CalibratedPairProfile direct{"L", "R", -12.0f, {}, "Mic", std::nullopt, std::nullopt};
    auto& c = createWithPair();
    // Both orders of the current pair must go. The profile under A||B is the same one as under
    // L||R and survives, so removal goes by key, not by the profile's content.
    c.setCalibratedProfiles({{"R||L", reversed}, {"L||R", direct}, {"A||B", direct}});
    c.dsp()->balance.set(0.4f);
    c.dsp()->interSpeakerDelayMs.set(30.0f);

    c.resetBalanceToCenter();
    c.resetInterSpeakerDelay();
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.0f);
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
    EXPECT_THAT(c.calibratedProfiles().get(), ElementsAre(Pair("A||B", direct)));
    EXPECT_TRUE(stored(StereoCoordinator::calibratedPairProfilesKey)); // persisted
    EXPECT_EQ(log_->count("Balance centrée (Gauche / Droite équilibrées)"), 1u);
    EXPECT_EQ(log_->count("Délai inter-enceintes réinitialisé (0 ms)"), 1u);
}

TEST_F(VolumeTest, HotKeysReachTheVolumeActions)
{
    auto& c = create();
    c.dsp()->masterVolume.set(0.5f);
    // Both keys are pressed before the queue runs, so neither step may be lost: 32 + 4 - 1 =
    // 35/64.
    hotKeys_->trigger(HotKeyAction::volumeUp);
    hotKeys_->trigger(HotKeyAction::volumeDownFine);
    loop_.runPending();
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.5f + 1.0f / 16 - 1.0f / 64);
    hotKeys_->trigger(HotKeyAction::toggleMute);
    loop_.runPending();
    EXPECT_TRUE(c.dsp()->isMuted.get());
    EXPECT_EQ(volumeDisplay_->shown.size(), 3u);
}

} // namespace
} // namespace tandrel::testing
