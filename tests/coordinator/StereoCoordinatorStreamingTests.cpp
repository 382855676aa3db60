/*
 * Follows a stream from the choice of speakers through start, completion, failure and stop, with
 * doubles for the transmitter and the capture. startStreaming() sends the request at once, while
 * completions and topology reports arrive later through loop_; tests act between the call and
 * runPending() to make events overtake each other. After each race the banner, the capture, the
 * DSP output mode and the transmitter must agree on whether a stream runs. Scripts for the
 * transmitter are set before the start that is to use them.
 */
#include "capture/DSPProcessor.h"
#include "coordinator/StoredJSONMap.h"
#include "tests/coordinator/support/StreamingFixture.h"
#include "transmitter/AirPlayTransmitter.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using StreamingTest = StreamingFixture;

TEST_F(StreamingTest, PredicatesFollowTheResolvedSpeakers)
{
    struct Case {
        const char* name;
        std::vector<AirPlaySpeaker> listed;
        std::vector<AirPlaySpeaker> cached;
        std::optional<std::string> left;
        std::optional<std::string> right;
        bool canStart;
        bool both;
        bool mixed;
    };
    // One resolved side is enough to start, while "both" and "mixed" need two. An assigned id
    // counts only if the speaker is found in the list or in the cache: "L" and "R" found nowhere
    // give false throughout. Bluetooth with wired is mixed too, so mixed does not require an
    // AirPlay side.
    const Case cases[] = {
        {"only right assigned", {makeSpeaker("R")}, {}, std::nullopt, "R", true, false, false},
        {"neither assigned", {makeSpeaker("R")}, {}, std::nullopt, std::nullopt, false, false, false},
        {"assigned, found nowhere", {}, {}, "L", "R", false, false, false},
        {"only cached", {}, {makeSpeaker("L"), makeSpeaker("R")}, "L", "R", true, true, false},
        {"AirPlay with a local output", {makeSpeaker("L"), makeSpeaker("R", SpeakerTransportKind::wired)}, {}, "L",
            "R", true, true, true},
        {"Bluetooth with a wired output",
            {makeSpeaker("L", SpeakerTransportKind::bluetooth), makeSpeaker("R", SpeakerTransportKind::wired)}, {}, "L",
            "R", true, true, true},
    };
    auto& c = create();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // List and cache are both replaced in every case, so no speaker from the case before can
        // still be resolved.
        discovery_->setSpeakers(test.listed);
        discovery_->cache = test.cached;
        assign(test.left, test.right);
        EXPECT_EQ(c.canStartStreaming(), test.canStart);
        EXPECT_EQ(c.hasBothSpeakersSelected(), test.both);
        EXPECT_EQ(c.isMixedTransportPairSelected(), test.mixed);
    }
}

TEST_F(StreamingTest, AssignedCoreAudioDeviceUIDs)
{
    auto& c = create();
    // The first device's UID differs from its id without the prefix, "uid-builtin" against
    // "builtin", so the first check can tell which one was used. The last speaker has no UID,
    // which forces the fallback to the id.
    discovery_->setSpeakers({makeSpeaker("coreaudio:builtin", SpeakerTransportKind::localBuiltIn, "uid-builtin"),
        makeSpeaker("R"), makeSpeaker("coreaudio:nouid", SpeakerTransportKind::wired)});

    assign("coreaudio:builtin", "R"); // a local side resolved with its device, an AirPlay side
    EXPECT_EQ(c.assignedCoreAudioDeviceUIDs(), std::set<std::string>{"uid-builtin"});
    assign("coreaudio:usb-dac", std::nullopt); // assigned only: the id less its prefix
    EXPECT_EQ(c.assignedCoreAudioDeviceUIDs(), std::set<std::string>{"usb-dac"});
    assign("coreaudio:nouid", "R"); // resolved without a device UID
    EXPECT_EQ(c.assignedCoreAudioDeviceUIDs(), std::set<std::string>{"nouid"});
    assign("R", std::nullopt);
    EXPECT_THAT(c.assignedCoreAudioDeviceUIDs(), IsEmpty());
}

TEST_F(StreamingTest, StartSyncsTheProfileRoutesResetsAndConnectsAtTheProfileVolume)
{
    // Volume 0.5 and balance 0.25 both differ from the start values 0.65 and 0, so the checks
    // below can tell whether the profile was applied.
    SpeakerPairSettingsProfile saved{0.5f, 0.25f, 0.0f, SingleSpeakerMode::monoMixdown, {}};
    // Stored before create(), since the profiles are loaded at start-up.
    stored_json_map::persist<SpeakerPairSettingsProfile>(*defaults_, StereoCoordinator::pairSettingsProfilesKey,
        {{"L||R", saved}}, [](const auto& profile) { return profile.toJSON(); });
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    auto& c = create();
    // Start-up applies the routing as well; clearing its call leaves only those made by the start.
    capture_->calls.clear();
    std::vector<std::string> bannersWithStartCount;
    auto watch = c.statusBanner().subscribe([&](const std::string& banner) {
        // Each banner is noted with the number of starts sent so far. "Connecting…/0" therefore
        // proves that the banner changes before the transmitter is called.
        bannersWithStartCount.push_back(banner + "/" + std::to_string(transmitter_->count("startSynchronizedStream")));
    });

    assign("L", "R"); // the pair's evaluation is still queued: the start itself must apply the profile
    c.startStreaming(false);

    ASSERT_EQ(transmitter_->calls.back(), "startSynchronizedStream");
    // The volume 0.5 gives -15 dB on both sides. The balance does not shift these levels; it goes
    // to the DSP, as checked below.
    EXPECT_FLOAT_EQ(transmitter_->volumeSends.back().leftDB, -15.0f);
    EXPECT_FLOAT_EQ(transmitter_->volumeSends.back().rightDB, -15.0f);
    EXPECT_FLOAT_EQ(c.dsp()->balance.get(), 0.25f);
    EXPECT_EQ(monitor_->calls.back(), "refreshAudioProcessesImmediately");
    EXPECT_THAT(capture_->calls, ElementsAre("applyRoutingConfiguration:all:0"));
    EXPECT_THAT(bannersWithStartCount, ElementsAre("Connecting…/0"));
    // No completion has run yet: the flag is written with the request and does not wait for
    // success.
    EXPECT_EQ(stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(true));

    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Streaming stereo");
    EXPECT_THAT(capture_->calls, Contains("startCapture"));
    // The exclusion check comes last, after the capture has been started.
    EXPECT_EQ(capture_->calls.back(), "ensureOwnProcessExcludedIfNeeded");
    EXPECT_TRUE(c.isStreaming().get());
}

TEST_F(StreamingTest, StartWithoutSpeakersStopsAndAsksForThem)
{
    auto& c = create();
    // Starts the transmitter directly, without the coordinator, so that a stream is there for the
    // refused start to stop.
    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](auto) {});
    loop_.runPending();
    c.startStreaming(false);
    EXPECT_EQ(c.statusBanner().get(), "Select speakers");
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    EXPECT_EQ(stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(false)); // a user stop
    EXPECT_EQ(log_->count("E Impossible de démarrer: aucune enceinte sélectionnée."), 1u);
}

TEST_F(StreamingTest, FailedStartsShowTheirError)
{
    struct Case {
        Error error;
        std::string banner;
    };
    // The error's message is appended as it is, so an empty one leaves the banner ending after the
    // dash.
    const Case cases[] = {
        {{"RAOPSession", -5, "Connection refused"}, "Speakers unreachable — Connection refused"},
        {{"RAOPSession", -5, ""}, "Speakers unreachable — "},
        // The transmitter's own cancel is never shown as unreachable speakers.
        {{std::string(AirPlayTransmitter::kErrorDomain), AirPlayTransmitter::kStartCancelledCode, "cancelled"},
            "Connecting…"},
    };
    auto& c = createWithPair();
    for (const auto& test : cases) {
        // A script holds the result, an optional delay, and whether the completion is held until
        // the test releases it.
        transmitter_->scriptStart({test.error, std::nullopt, false});
        startAndComplete(c);
        // The coordinator is shared by all cases. Before the cancelled start the banner reads
        // "Speakers unreachable — ", so the last case's "Connecting…" comes from its own start and
        // is not a leftover.
        EXPECT_EQ(c.statusBanner().get(), test.banner);
        EXPECT_THAT(capture_->calls, Not(Contains("startCapture")));
    }
}

TEST_F(StreamingTest, RefusedCaptureStopsTheTransmitterAndReleasesIsolation)
{
    auto& c = createWithPair();
    capture_->refuseStart = Error{"AudioCaptureEngine", -1, "no permission"};
    // A temporary start goes on to the capture only while a calibration phase is active. Left at
    // idle, the start would end before the refusal this test is about.
    c.setCalibrationPhase(AcousticCalibrationPhase::connectingSpeakers());
    c.startStreaming(true);
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Audio permission required");
    EXPECT_FALSE(capture_->calibrationIsolation);
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    EXPECT_FALSE(stored(StereoCoordinator::wasStreamingLastSessionKey)); // a temporary start writes nothing
}

TEST_F(StreamingTest, TemporaryStartWhoseFlowEndedStartsNothing)
{
    auto& c = createWithPair();
    c.setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
    c.startStreaming(true);
    // The phase returns to idle after the request but before its completion. The completion then
    // finds no flow to serve and leaves both capture and banner alone.
    c.setCalibrationPhase(AcousticCalibrationPhase::idle());
    loop_.runPending();
    EXPECT_THAT(capture_->calls, Not(Contains("startCapture")));
    EXPECT_EQ(c.statusBanner().get(), "Connecting…");

    // While it still runs, the stream is isolated for the measurement.
    c.setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
    c.startStreaming(true);
    loop_.runPending();
    EXPECT_TRUE(capture_->calibrationIsolation);
    EXPECT_THAT(capture_->calls, Contains("startCapture"));
}

TEST_F(StreamingTest, StopWhileIdleResetsEverything)
{
    auto& c = createWithPair();
    // Signal mode, output mode and phase are each moved off their resting value, so that each
    // reset below is visible. No stream runs, yet the stop is still passed on to capture and
    // transmitter.
    capture_->setTestSignalMode(TestSignalMode::leftChime);
    c.dsp()->outputMode.set(DSPOutputMode::monoFallback);
    c.setCalibrationPhase(AcousticCalibrationPhase::analyzing());
    c.stopStreaming(true);
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::systemAudio);
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
    EXPECT_EQ(c.calibrationPhase().get(), AcousticCalibrationPhase::idle());
    EXPECT_EQ(log_->count("Synchronisation acoustique annulée."), 1u);
    EXPECT_THAT(capture_->calls, Contains("stopCapture"));
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    EXPECT_EQ(stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(false));
}

TEST_F(StreamingTest, StaleCompletionsChangeNothing)
{
    auto& c = createWithPair();
    // Overtaken by a stop.
    transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), 300ms, false});
    // The stop comes within the 300 ms before the completion; advancing by 1 s then lets the late
    // completion arrive.
    c.startStreaming(false);
    c.stopStreaming(true);
    loop_.advance(1s);
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    EXPECT_THAT(capture_->calls, Not(Contains("startCapture")));
    EXPECT_THAT(notifications_->added, IsEmpty());

    // Overtaken by a newer start that completes first.
    transmitter_->scriptStart({StreamTopologyState::monoFallback("LEFT", "L", "RIGHT"), 300ms, false});
    // Scripts are used in order: the first start takes the 300 ms fallback result and the second
    // completes without delay. The older result thus arrives last, and if it were accepted it
    // would switch the DSP to monoFallback and start the capture again.
    transmitter_->scriptStart({});
    c.startStreaming(false);
    c.startStreaming(false);
    loop_.advance(1s);
    EXPECT_EQ(c.statusBanner().get(), "Streaming stereo");
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
    EXPECT_EQ(std::count(capture_->calls.begin(), capture_->calls.end(), "startCapture"), 1);
    EXPECT_THAT(notifications_->added, IsEmpty());
    // One line for each overtaken start, counted over both halves of the test.
    EXPECT_EQ(log_->count("ignoré"), 2u);
}

// Commands handled in one main-queue turn, before the transmitter's flags have come back: a
// stop still stops the start on its way, and a second start does not cut the first one off.
TEST_F(StreamingTest, CommandsInOneTurnHonourTheStartOnItsWay)
{
    // A toggle right after a start acts as a stop, because the start on its way already counts as
    // streaming. A second start or a speaker test joins the running start, which is why `starts`
    // stays 1 in those rows.
    const struct {
        std::vector<std::string> commands;
        std::size_t starts;
        bool streams;
    } cases[] = {
        {{"tandrel://start", "tandrel://stop"}, 1, false},
        {{"tandrel://start", "tandrel://toggle"}, 1, false},
        {{"tandrel://test-left", "tandrel://stop"}, 1, false},
        {{"tandrel://start", "tandrel://start"}, 1, true},
        {{"tandrel://start", "tandrel://test-right"}, 1, true},
    };
    auto& c = createWithPair();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.commands.front() + " " + test.commands.back());
        // The transmitter's record grows over all cases, so each case counts from where it began.
        const std::size_t startsBefore = transmitter_->count("startSynchronizedStream");
        capture_->calls.clear();
        // The loop is not pumped between the commands, so the second is handled before any effect
        // of the first has come back.
        for (const auto& command : test.commands)
            c.handleURLCommand(command);
        loop_.runPending();
        EXPECT_EQ(transmitter_->count("startSynchronizedStream") - startsBefore, test.starts);
        EXPECT_EQ(transmitter_->isStreaming().get(), test.streams);
        EXPECT_EQ(c.isStreaming().get(), test.streams);
        EXPECT_EQ(capture_->isCapturing().get(), test.streams);
        if (!test.streams) {
            EXPECT_EQ(c.statusBanner().get(), "Paused");
        }
        // Brings each case back to idle; without it the next row's first command would meet a
        // running stream.
        c.stopStreaming(true);
        loop_.runPending();
    }
}

// The transmitter's report of a start may come after the coordinator has given the stream up:
// the banner stays on what holds.
TEST_F(StreamingTest, LateTopologyReportsOfAGivenUpStartChangeNothing)
{
    auto& c = createWithPair();
    // Capture refused: the start is stopped again while its report is still on its way.
    capture_->refuseStart = Error{"AudioCaptureEngine", -1, "no permission"};
    startAndComplete(c);
    // The transmitter's report of a stereo stream must not replace this banner with "Streaming
    // stereo".
    EXPECT_EQ(c.statusBanner().get(), "Audio permission required");
    EXPECT_FALSE(transmitter_->isStreaming().get());
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
    capture_->refuseStart.reset();

    // A stop between the start's completion and its report.
    transmitter_->scriptStart({StreamTopologyState::monoFallback("LEFT", "L", "RIGHT"), std::nullopt, true});
    c.startStreaming(false);
    loop_.runPending();
    transmitter_->releaseHeldStart();
    // Queued behind the released completion and ahead of the report that follows from it. Calling
    // stopStreaming() directly would put the stop before the completion, which is the case
    // StaleCompletionsChangeNothing covers.
    mainQueue().async([&c] { c.stopStreaming(true); });
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    EXPECT_FALSE(capture_->isCapturing().get());
    EXPECT_EQ(c.dsp()->outputMode.get(), DSPOutputMode::stereo);
}

TEST_F(StreamingTest, ToggleAndSourceChoicesStartOnlyWhenIdle)
{
    auto& c = createWithPair();
    // Switching the source off while idle must not start anything; choosing all system audio in
    // the next step does.
    c.userToggleAllSystemAudioSwitch(false);
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 0u);
    c.userSelectAllSystemAudio();
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 1u);
    // Completes the start, so the switch below meets a stream that is really running.
    loop_.runPending();
    c.userToggleAllSystemAudioSwitch(true); // already streaming
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 1u);
    c.toggleStreaming();
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Paused");
    c.userToggleAppSelection("org.example.player"); // the double keeps all system audio
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 1u);
    // Idle again after the pause, so the toggle starts. The count is cumulative: this is the
    // second start of the whole test.
    c.toggleStreaming();
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 2u);
}

} // namespace
} // namespace tandrel::testing
