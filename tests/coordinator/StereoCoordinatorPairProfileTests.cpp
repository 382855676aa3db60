/*
 * Checks that a coordinator keeps volume, balance, inter-speaker delay and single-speaker mode for
 * each speaker pair, under keys such as "L||R". Most tests plant stored settings, build the
 * coordinator so that it loads them, change values through the DSP object, then move the test
 * loop's clock and read back the profile map, the flat keys and the log. Planted settings have to
 * be in the store before construction, and a delayed save shows only after the clock has moved far
 * enough. The first test covers the JSON form alone, without a coordinator.
 */
#include "capture/DSPProcessor.h"
#include "coordinator/ReferenceDate.h"
#include "coordinator/StoredJSONMap.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/inotify.h>
#include <unistd.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PairProfileTest : public StreamingFixture {
public:
    void storeProfiles(const std::map<std::string, SpeakerPairSettingsProfile>& profiles)
    {
        stored_json_map::persist<SpeakerPairSettingsProfile>(*defaults_, StereoCoordinator::pairSettingsProfilesKey,
            profiles, [](const auto& profile) { return profile.toJSON(); });
    }
    // Stores the text as raw bytes, past the encoder, so that a test can plant a map toJSON would
    // not produce, such as one with an unknown mode.
    void storeText(const std::string& text)
    {
        defaults_->set(StereoCoordinator::pairSettingsProfilesKey, DefaultsData(text.begin(), text.end()));
    }
    // Returns a copy, or nullopt when the pair has no profile. Callers that use -> on the result
    // rely on a profile being there.
    std::optional<SpeakerPairSettingsProfile> profile(const StereoCoordinator& c, const std::string& key) const
    {
        const auto& map = c.pairSettingsProfiles().get();
        auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional(found->second);
    }
};

// 100 s after the 2001 reference date, so a profile stamped again with the current time cannot
// compare equal to it.
const auto kDate = dateFromReferenceSeconds(100);

TEST(SpeakerPairSettingsProfileJSON, RoundTripsWithDatesSince2001AndRefusesBadMembers)
{
    // The three numbers are exact in binary, so the float members equal the decimal literals
    // parsed below. A value such as 0.1f would differ from the double 0.1.
    SpeakerPairSettingsProfile profile{0.5f, -0.25f, 12.5f, SingleSpeakerMode::dedicatedChannel, kDate};
    const auto json = profile.toJSON();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"masterVolume":0.5,"balance":-0.25,"interSpeakerDelayMs":12.5,
        "singleSpeakerMode":"Single Channel","updatedAt":100.0})"));
    EXPECT_EQ(SpeakerPairSettingsProfile::fromJSON(json).value(), profile);

    auto legacy = json;
    legacy["singleSpeakerMode"] = "Mode Mono";
    EXPECT_EQ(SpeakerPairSettingsProfile::fromJSON(legacy).value().singleSpeakerMode, SingleSpeakerMode::monoMixdown);
    // One bad member at a time, so each refusal can be put down to that member. 1e39 is a valid
    // double but lies beyond the largest float, about 3.4e38; the others are a wrong type, an
    // unknown mode and a null date.
    for (const auto& [member, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"masterVolume", 1e39}, {"balance", "left"}, {"singleSpeakerMode", "Surround"}, {"updatedAt", nullptr}}) {
        auto bad = json;
        bad[member] = value;
        EXPECT_FALSE(SpeakerPairSettingsProfile::fromJSON(bad)) << member;
    }
    auto missing = json;
    missing.erase("updatedAt");
    EXPECT_FALSE(SpeakerPairSettingsProfile::fromJSON(missing));
}

TEST_F(PairProfileTest, UndecodableStoredMapIsSetAsideAndReplacedByTheNextSave)
{
    const std::string good = R"("masterVolume":0.5,"balance":0,"interSpeakerDelayMs":0,"updatedAt":1)";
    const std::string cases[] = {
        R"({"L||R":{)" + good + R"(,"singleSpeakerMode":"Hexaphonic"}})",
        R"({"L||R":{"masterVolume":1e39,"balance":0,"interSpeakerDelayMs":0,"updatedAt":1,"singleSpeakerMode":"Mono Channel"}})",
        R"({"L||R":{"masterVolume":"loud","balance":0,"interSpeakerDelayMs":0,"updatedAt":1,"singleSpeakerMode":"Mono Channel"}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // The previous coordinator goes first so that it cannot touch the store while this case is
        // set up. Removing the set-aside copy keeps an earlier case from satisfying the check
        // below.
        coordinator_.reset();
        defaults_->remove(std::string(StereoCoordinator::pairSettingsProfilesKey) + ".unreadable");
        storeText(text);
        const auto errorsBefore = log_->count("E Réglages illisibles");
        auto& c = createWithPair();
        EXPECT_THAT(c.pairSettingsProfiles().get(), IsEmpty());
        EXPECT_EQ(log_->count("E Réglages illisibles"), errorsBefore + 1);
        const auto aside = defaults_->objectForKey(std::string(StereoCoordinator::pairSettingsProfilesKey) + ".unreadable");
        ASSERT_TRUE(aside);
        const auto* data = aside->as<DefaultsData>();
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()), text);
    }
    // The coordinator of the last case is still alive here. An explicit save needs no clock
    // movement, and it must work after an unreadable start.
    coordinator_->saveActivePairProfileNow();
    EXPECT_TRUE(profile(*coordinator_, "L||R"));
}

TEST_F(PairProfileTest, BurstOfChangesIsSavedOnceAfterTheLastOne)
{
    auto& c = createWithPair();
    int writes = 0;
    auto watch = c.pairSettingsProfiles().subscribe([&](const auto&) { ++writes; });
    // Changes fall at 0, 100, 200, 300 and 400 ms, and the loop ends at 500 ms. The wait counts
    // from the last change, so the save is due at 400 + 180 = 580 ms: 79 ms more reaches 579
    // without a write, and the next millisecond brings it.
    for (int step = 0; step < 5; ++step) {
        c.dsp()->masterVolume.set(0.3f + 0.1f * step);
        loop_.advance(100ms);
    }
    EXPECT_EQ(writes, 0);
    loop_.advance(79ms);
    EXPECT_EQ(writes, 0);
    loop_.advance(1ms);
    EXPECT_EQ(writes, 1);
    const float last = c.dsp()->masterVolume.get();
    EXPECT_FLOAT_EQ(last, 0.7f);
    EXPECT_EQ(profile(c, "L||R")->masterVolume, last);
    EXPECT_TRUE(stored(StereoCoordinator::pairSettingsProfilesKey));
    // The flat keys follow on the same delay.
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(static_cast<double>(last)));
    EXPECT_EQ(stored(StereoCoordinator::singleSpeakerModeKey), DefaultsValue("Mono Channel"));
}

// A steady stream of changes (a long slider drag, a volume key held down) still reaches the
// store: each change within 1 s of being made, in the profile and in the flat key alike.
TEST_F(PairProfileTest, EachChangeOfALongBurstIsStoredWithinASecond)
{
    auto& c = createWithPair();
    loop_.advance(1s);
    auto volumeAt = [](int step) { return 0.2f + 0.01f * static_cast<float>(step); };
    // The step whose volume `volume` is; -1 for none.
    auto stepOf = [&](float volume) {
        for (int step = 0; step < 50; ++step) {
            // Exact comparison works because the flat key's double came from a float, and float to
            // double and back loses nothing.
            if (volumeAt(step) == volume)
                return step;
        }
        return -1;
    };
    auto storedSteps = [&] {
        const auto flat = stored(StereoCoordinator::masterVolumeKey);
        const auto* flatVolume = flat ? flat->as<double>() : nullptr;
        const auto saved = profile(c, "L||R");
        return std::pair(flatVolume ? stepOf(static_cast<float>(*flatVolume)) : -1,
            saved ? stepOf(saved->masterVolume) : -1);
    };
    std::vector<DispatchTime> madeAt;
    // Changes come every 100 ms, so the 180 ms of quiet that ends a short burst does not occur
    // here, and a save that merely waited for quiet would store nothing until the end. Step 0
    // falls due 1000 ms after the start, step 1 at 1100 ms.
    for (int step = 0; step < 50; ++step) {
        c.dsp()->masterVolume.set(volumeAt(step));
        madeAt.push_back(loop_.now());
        for (int tick = 0; tick < 10; ++tick) {
            loop_.advance(10ms);
            int due = -1; // the newest change made 1 s ago or earlier
            for (int made = 0; made <= step; ++made) {
                if (loop_.now() - madeAt[static_cast<std::size_t>(made)] >= 1s)
                    due = made;
            }
            const auto [flat, saved] = storedSteps();
            // A step newer than the due one is fine, hence GE. While nothing is due yet, -1 lets
            // an unsaved state pass.
            ASSERT_GE(flat, due) << "at change " << step;
            ASSERT_GE(saved, due) << "at change " << step;
        }
    }
    loop_.advance(1s);
    EXPECT_EQ(storedSteps(), std::pair(49, 49));
}

// Each write of the settings file goes through its own temporary file, whose creation inotify
// reports under a name of its own (identical events in a row would be merged into one).
std::size_t writesOfTheSettingsFile(int inotify)
{
    // The kernel fills this with inotify_event records, so the cast below needs that type's
    // alignment.
    alignas(inotify_event) char buffer[16 * 1024];
    std::size_t count = 0;
    // The caller opens the descriptor non-blocking, so read returns -1 once the queue is empty and
    // the loop ends. A blocking descriptor would hang here.
    for (ssize_t length; (length = ::read(inotify, buffer, sizeof buffer)) > 0;) {
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && std::string_view(event->name).starts_with("com.quillmarsh.Tandrel.json.tmp-"))
                ++count;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return count;
}

// A user's change is saved with one write of the profile map and one of the four flat keys.
TEST_F(PairProfileTest, ASaveWritesTheProfileOnceAndTheFlatKeysOnce)
{
    auto& c = createWithPair();
    loop_.advance(1s);
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(inotify, directory_.c_str(), IN_CREATE), 0);
    // Both changes happen at the same loop time and must share one save. Saving each by itself
    // would give four file writes instead of two.
    c.dsp()->masterVolume.set(0.42f);
    c.dsp()->balance.set(-0.2f);
    loop_.advance(1s);
    EXPECT_EQ(writesOfTheSettingsFile(inotify), 2u);
    ::close(inotify);
    EXPECT_EQ(profile(c, "L||R")->masterVolume, 0.42f);
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(static_cast<double>(0.42f)));
    EXPECT_EQ(stored(StereoCoordinator::balanceKey), DefaultsValue(static_cast<double>(-0.2f)));
}

TEST_F(PairProfileTest, TinyChangesKeepTheStoredDate)
{
    storeProfiles({{"L||R", {0.5f, 0.1f, 10.0f, SingleSpeakerMode::monoMixdown, kDate}}});
    auto& c = createWithPair();
    // Steps of 0.0004 in volume and balance and 0.04 ms in delay are too small to renew the date;
    // the 10.1 ms below is not.
    c.dsp()->masterVolume.set(0.5004f);
    c.dsp()->balance.set(0.1004f);
    c.dsp()->interSpeakerDelayMs.set(10.04f);
    loop_.advance(1s);
    EXPECT_EQ(profile(c, "L||R")->updatedAt, kDate);
    c.dsp()->interSpeakerDelayMs.set(10.1f);
    loop_.advance(1s);
    EXPECT_NE(profile(c, "L||R")->updatedAt, kDate);
    EXPECT_FLOAT_EQ(profile(c, "L||R")->interSpeakerDelayMs, 10.1f);
}

TEST_F(PairProfileTest, NewPairIsNeutralWithItsCalibrationAndStoresNothingUntilTheUserChanges)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R"), makeSpeaker("N")});
    assign("L", "R");
    auto& c = create();
    c.setCalibratedProfiles({{"N||L", {"N", "L", 7.5f, {}, "Mic", std::nullopt, std::nullopt}}});
    c.dsp()->masterVolume.set(0.8f);
    c.dsp()->balance.set(-0.5f);
    c.setSingleSpeakerMode(SingleSpeakerMode::dedicatedChannel);
    loop_.advance(1s);
    ASSERT_TRUE(profile(c, "L||R"));

    assign("L", "N"); // calibrated as N/L: the delay is negated
    loop_.advance(1s);
    // Volume carries over from the previous pair, while balance and mode return to neutral and the
    // delay comes from the calibration.
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.8f);
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.0f);
    EXPECT_EQ(c.singleSpeakerMode().get(), SingleSpeakerMode::monoMixdown);
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), -7.5f);
    EXPECT_FALSE(profile(c, "L||N"));
    EXPECT_EQ(log_->count("Nouveau couple avec calibration acoustique appliquée : -7.5 ms."), 1u);
    EXPECT_EQ(stored(StereoCoordinator::balanceKey), DefaultsValue(0.0)); // mirrored at once

    c.dsp()->balance.set(0.2f);
    loop_.advance(1s);
    EXPECT_TRUE(profile(c, "L||N"));

    // Back to the first pair: its four values return, and a line says so.
    assign("L", "R");
    loop_.runPending();
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), -0.5f);
    EXPECT_EQ(c.singleSpeakerMode().get(), SingleSpeakerMode::dedicatedChannel);
    // The delay was 0 when this pair was saved, so the -7.5 ms of the other pair must not stay
    // behind.
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
    EXPECT_EQ(log_->count("Profil audio rechargé pour ce couple : Volume=80%, Balance=-0.50, Délai=0 ms."), 1u);
}

TEST_F(PairProfileTest, SavedDelayIsAppliedOnlyBeyondItsThresholds)
{
    struct Case {
        float current;
        float saved;
        float expected;
    };
    const Case cases[] = {
        {10.0f, 10.0005f, 10.0f}, // within 0.001 ms: left alone
        {10.0f, 10.03f, 10.03f}, // set without a reset
        {10.0f, 20.0f, 20.0f},
    };
    for (const auto& test : cases) {
        coordinator_.reset();
        storeProfiles({{"L||R", {0.5f, 0.0f, test.saved, SingleSpeakerMode::monoMixdown, kDate}}});
        // The flat key sets the delay in force when the profile loads. In the first case the two
        // differ by 0.0005 ms, so 10.0 stays; the float comparison tolerates only a few millionths
        // at this size, so taking over 10.0005 would fail the check.
        defaults_->set(StereoCoordinator::interSpeakerDelayMsKey, static_cast<double>(test.current));
        auto& c = createWithPair();
        EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), test.expected);
    }
}

TEST_F(PairProfileTest, ConstructionAppliesTheSavedProfileWithoutPushingOrSaving)
{
    storeProfiles({{"L||R", {0.25f, 0.5f, 3.0f, SingleSpeakerMode::dedicatedChannel, kDate}}});
    // Disagrees with the profile's 0.25 to show which one wins: the profile, which then replaces
    // the flat value too.
    defaults_->set(StereoCoordinator::masterVolumeKey, 0.9);
    auto& c = createWithPair();
    loop_.advance(2s);
    EXPECT_FLOAT_EQ(c.dsp()->masterVolume.get(), 0.25f);
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.5f);
    EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), 3.0f);
    EXPECT_EQ(c.singleSpeakerMode().get(), SingleSpeakerMode::dedicatedChannel);
    EXPECT_THAT(transmitter_->volumeSends, IsEmpty());
    EXPECT_EQ(profile(c, "L||R")->updatedAt, kDate);
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(0.25));
    EXPECT_TRUE(c.hasSavedSettingsProfileForActivePair());
}

TEST_F(PairProfileTest, LoadingSchedulesNoProfileSaveOrMirror)
{
    storeProfiles({{"L||R", {0.25f, 0.5f, 3.0f, SingleSpeakerMode::dedicatedChannel, kDate}}});
    // The four flat values all differ from the profile, so loading really changes each DSP value
    // and would set off a delayed save or mirror if loading counted as a user's change.
    defaults_->set(StereoCoordinator::masterVolumeKey, 0.9);
    defaults_->set(StereoCoordinator::balanceKey, -0.5);
    defaults_->set(StereoCoordinator::interSpeakerDelayMsKey, 12.0);
    defaults_->set(StereoCoordinator::singleSpeakerModeKey, std::string("Mono Channel"));
    createWithPair();
    // Whatever start-up wrote at once is cleared: only a delayed save or mirror could bring it back.
    const std::string_view keys[] = {StereoCoordinator::pairSettingsProfilesKey, StereoCoordinator::masterVolumeKey,
        StereoCoordinator::balanceKey, StereoCoordinator::interSpeakerDelayMsKey, StereoCoordinator::singleSpeakerModeKey};
    for (auto key : keys)
        defaults_->remove(key);
    loop_.advance(1s);
    for (auto key : keys)
        EXPECT_FALSE(stored(key)) << key;
}

TEST_F(PairProfileTest, PendingSaveAcrossAPairChangeLandsUnderTheOldPair)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R"), makeSpeaker("N")});
    assign("L", "R");
    auto& c = create();
    loop_.runPending();
    c.dsp()->masterVolume.set(0.4f);
    // No loop time has passed since the volume change, so its save is still waiting. Filing it
    // under whichever pair is active when the delay ends would put 0.4 under L||N.
    assign("L", "N");
    loop_.advance(1s);
    EXPECT_FLOAT_EQ(profile(c, "L||R")->masterVolume, 0.4f);
    EXPECT_FALSE(profile(c, "L||N"));
}

TEST_F(PairProfileTest, StartPushesTheNewPairsVolumeAndResetForgetsTheProfile)
{
    storeProfiles({{"L||N", {0.5f, 0.0f, 0.0f, SingleSpeakerMode::monoMixdown, kDate}}});
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R"), makeSpeaker("N")});
    assign("L", "R");
    auto& c = create();
    startAndComplete(c);
    transmitter_->volumeSends.clear();
    transmitter_->calls.clear();
    assign("L", "N");
    loop_.runPending();
    EXPECT_EQ(transmitter_->count("updateHardwareVolumes"), 2u); // the throttle's and the applied profile's
    EXPECT_FLOAT_EQ(transmitter_->volumeSends.back().leftDB, -15.0f);

    // Leaves a save pending when the reset comes. The second of loop time then shows that this
    // save does not bring the profile back.
    c.dsp()->balance.set(0.3f);
    c.resetActivePairSettings();
    loop_.advance(1s);
    EXPECT_FALSE(c.hasSavedSettingsProfileForActivePair());
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.0f);
    EXPECT_EQ(log_->count("Profil audio mémorisé réinitialisé pour ce couple d'enceintes."), 1u);
}

} // namespace
} // namespace tandrel::testing
