/*
 * Checks when the coordinator starts, resyncs or leaves alone a stream without being asked by
 * hand, and how the channel test sound runs on top of a stream. Each test sets up speakers,
 * settings and application activity on fakes, then moves the main loop's virtual time and counts
 * the start calls the transmitter received. Settings and headphones that the launch check must see
 * are put in place before the coordinator is created. Time limits are checked one millisecond
 * before and exactly at the moment they fall due.
 */
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

#include <functional>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// Adds the few shorthands the tests share. Its members are public because the table rows reach
// into the fixture from lambdas outside the class.
class AutoConnectTest : public StreamingFixture {
public:
    // Counts requests, not streams that came up: a start that is refused counts as well.
    std::size_t starts() const { return transmitter_->count("startSynchronizedStream"); }
    // Changes the list of known speakers without reporting a discovery, so a test can let a later
    // timed check find the pair.
    void listPair() { discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")}); }
    // The default output becomes a Bluetooth headset (before create(): the first check sees it).
    void plugHeadphonesBeforeCreate()
    {
        hardware_->addDevice(simulated_device::output("bt", "AirPods Pro", audio_transport::kBluetooth));
    }
    // The routing mode goes with the flags because playing or running applications are a reason to
    // start in selectedApps mode, not while all audio is captured.
    void selectApps(bool playing, bool running)
    {
        monitor_->routing.set(AudioRoutingMode::selectedApps);
        monitor_->anyPlaying = playing;
        monitor_->anyRunning = running;
    }
};

// One case of a table: a whole fixture of its own (one main loop at a time, so the tables are
// plain tests).
struct AutoConnectCase final : AutoConnectTest {
    // The body is pure virtual in gtest, so an empty one is needed to create the fixture as a
    // local variable. gtest does not run SetUp or TearDown on such an object; what a row needs
    // must come from constructors or from the row itself.
    void TestBody() override { }
};

TEST(AutoConnectTables, LaunchCheckStartsOnlyWhenEveryGatePasses)
{
    // The two hooks stand on either side of the coordinator's creation: the first prepares what it
    // finds at launch, the second acts before the first check is due. An empty hook is skipped.
    struct Case {
        const char* name;
        std::function<void(AutoConnectTest&)> beforeCreate;
        std::function<void(AutoConnectTest&, StereoCoordinator&)> afterCreate;
        bool starts;
    };
    auto askedBySetting = [](AutoConnectTest& t) { t.defaults_->set(StereoCoordinator::autoConnectOnLaunchKey, true); };
    // A start needs one reason and no obstacle. The reasons are the launch setting, a last run
    // that ended streaming, or a running selected application with resuming on. A stop by hand, a
    // missing pair, or headphones while their pausing setting is on hold it back. Rows about
    // obstacles use the launch setting as their reason, so a missing start can be put down to the
    // obstacle.
    const Case cases[] = {
        {"asked by the setting", askedBySetting, nullptr, true},
        {"the last run ended streaming",
            [](AutoConnectTest& t) { t.defaults_->set(StereoCoordinator::wasStreamingLastSessionKey, true); }, nullptr,
            true},
        {"a selected application runs", [](AutoConnectTest& t) { t.selectApps(false, true); }, nullptr, true},
        {"a selected application runs, resume off",
            [](AutoConnectTest& t) {
                t.selectApps(false, true);
                t.defaults_->set(StereoCoordinator::autoResumeAssociatedAppKey, false);
            },
            nullptr, false},
        {"an application runs but all audio is captured",
            [](AutoConnectTest& t) { t.monitor_->anyRunning = true; }, nullptr, false},
        {"no reason", nullptr, nullptr, false},
        {"stopped by hand first", askedBySetting,
            [](AutoConnectTest&, StereoCoordinator& c) { c.stopStreaming(true); }, false},
        {"headphones", [&](AutoConnectTest& t) { askedBySetting(t); t.plugHeadphonesBeforeCreate(); }, nullptr, false},
        {"headphones, pausing off",
            [&](AutoConnectTest& t) {
                askedBySetting(t);
                t.plugHeadphonesBeforeCreate();
                t.defaults_->set(StereoCoordinator::autoPauseHeadphonesKey, false);
            },
            nullptr, true},
        {"no pair found", askedBySetting, [](AutoConnectTest& t, StereoCoordinator&) { t.discovery_->setSpeakers({}); },
            false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AutoConnectCase t;
        t.listPair();
        t.assign("L", "R");
        if (test.beforeCreate)
            test.beforeCreate(t);
        auto& c = t.create();
        // Work posted during creation runs first, so that the second hook acts on a coordinator
        // that has settled.
        t.loop_.runPending();
        if (test.afterCreate)
            test.afterCreate(t, c);
        // Reaches the first launch check and stops short of the next one at 4 s, so one start at
        // most is expected.
        t.loop_.advance(1500ms);
        EXPECT_EQ(t.starts(), test.starts ? 1u : 0u);
        EXPECT_EQ(t.log_->contains("Diffusion automatique au démarrage initiée."), test.starts);
    }
}

TEST_F(AutoConnectTest, LaunchChecksRunAtTheirTimesUntilAStreamCameUp)
{
    defaults_->set(StereoCoordinator::autoConnectOnLaunchKey, true);
    assign("L", "R");
    FakeTransmitter::Script refused;
    // One failed start is scripted; the following attempt succeeds.
    refused.outcome = Error{"test", 1, "refused"};
    transmitter_->scriptStart(refused);
    create();
    loop_.advance(5s);
    EXPECT_EQ(starts(), 0u); // the pair is not known at 1.5 and 4 s

    listPair(); // found at 5 s, without a discovery report
    loop_.advance(2999ms);
    EXPECT_EQ(starts(), 0u);
    loop_.advance(1ms); // 8 s: the start fails, so the 14 s check tries again
    EXPECT_EQ(starts(), 1u);
    // From 8 s to 14 s. The count goes from 1 to 2, which shows that a failed start does not use
    // up the remaining checks.
    loop_.advance(6s);
    EXPECT_EQ(starts(), 2u);
    ASSERT_TRUE(coordinator_->isStreaming().get());

    // Once a stream came up, later reports of a speaker start nothing, even after a loss.
    transmitter_->stopStream(std::nullopt);
    // The stream was ended on the transmitter itself, so the coordinator meets it as a loss and
    // not as a stop by hand. It has to take note of that before the speaker is reported.
    loop_.runPending();
    discovery_->reportDiscovered(makeSpeaker("L"));
    loop_.advance(20s);
    EXPECT_EQ(starts(), 2u);
}

TEST(AutoConnectTables, WakeOrActivityRule)
{
    // The resume setting governs the application reasons alone. Having streamed before sleep is a
    // reason of its own, which holds with resuming off and with all audio captured.
    struct Case {
        const char* name;
        bool autoResume;
        bool selectedMode;
        bool playing;
        bool running;
        bool streamedBeforeSleep;
        bool starts;
    };
    const Case cases[] = {
        {"selected application plays", true, true, true, false, false, true},
        {"selected application runs", true, true, false, true, false, true},
        {"nothing plays, idle before sleep", true, true, false, false, false, false},
        {"nothing plays, streamed before sleep", true, true, false, false, true, true},
        {"resume off: playing is no reason", false, true, true, true, false, false},
        {"resume off, streamed before sleep", false, true, false, false, true, true},
        {"all audio captured: playing is no reason", true, false, true, true, false, false},
        {"all audio captured, streamed before sleep", true, false, false, false, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AutoConnectCase t;
        t.defaults_->set(StereoCoordinator::autoResumeAssociatedAppKey, test.autoResume);
        auto& c = t.createWithPair();
        if (test.streamedBeforeSleep) {
            // The state before sleep is produced by really streaming and then sleeping, and the
            // loop must run for the coordinator to handle the sleep event.
            t.startAndComplete(c);
            t.systemEvents_->sleep();
            t.loop_.runPending();
        }
        if (test.selectedMode)
            t.selectApps(test.playing, test.running);
        // Without this the start made before sleep would be counted with the one under test,
        // giving 2 instead of 1.
        t.transmitter_->calls.clear();
        // The start is requested within this call, so the counts can be read without running the
        // loop.
        c.checkWakeOrAssociatedAppAutoConnectIfNeeded();
        EXPECT_EQ(t.starts(), test.starts ? 1u : 0u);
        EXPECT_EQ(t.log_->contains("Reconnexion automatique de la paire d'enceintes (réveil ou activité applicative)."),
            test.starts);
    }
}

// Each block gives the rule a good reason, a selected application that plays and runs, so that the
// one obstacle it adds explains why nothing starts.
TEST(AutoConnectTables, WakeRuleRespectsAManualStopHeadphonesAndAMissingPair)
{
    {
        AutoConnectCase manualStop;
        auto& c = manualStop.createWithPair();
        manualStop.selectApps(true, true);
        // The argument marks the stop as made by hand. This rule respects it, whereas activity
        // reported by the monitor starts a stream all the same.
        c.stopStreaming(true);
        c.checkWakeOrAssociatedAppAutoConnectIfNeeded();
        EXPECT_EQ(manualStop.starts(), 0u);
    }
    {
        AutoConnectCase noPair;
        noPair.selectApps(true, true);
        // No speakers are assigned or listed here, unlike in the blocks that create the
        // coordinator with a pair.
        noPair.create().checkWakeOrAssociatedAppAutoConnectIfNeeded();
        EXPECT_EQ(noPair.starts(), 0u);
    }
    {
        AutoConnectCase headphones;
        // The device must exist before creation, since the first headphone check happens then.
        headphones.plugHeadphonesBeforeCreate();
        headphones.selectApps(true, true);
        headphones.createWithPair().checkWakeOrAssociatedAppAutoConnectIfNeeded();
        EXPECT_EQ(headphones.starts(), 0u);
        EXPECT_EQ(headphones.coordinator_->detectedHeadphoneName().get(), "AirPods Pro");
    }
}

TEST_F(AutoConnectTest, ActivityWhileStreamingResyncsALiveStreamOrRestartsADeadOne)
{
    auto& c = createWithPair();
    startAndComplete(c);
    // The left session's state is what this test switches: connected, activity brings a resync;
    // disconnected, it brings a new start.
    transmitter_->leftConnected = true;
    transmitter_->calls.clear();

    monitor_->reportActivity("Music", true);
    loop_.runPending();
    EXPECT_EQ(transmitter_->count("resyncClockAndRefreshVolumes"), 1u);
    EXPECT_EQ(starts(), 0u);

    // During a calibration's isolation the clock is left alone.
    capture_->calibrationIsolation = true;
    monitor_->reportActivity("Music", true);
    loop_.runPending();
    // Still 1 from the first report: the second one added no resync.
    EXPECT_EQ(transmitter_->count("resyncClockAndRefreshVolumes"), 1u);
    capture_->calibrationIsolation = false;

    transmitter_->leftConnected = false;
    monitor_->reportActivity("Music", true);
    loop_.runPending();
    // The calls were cleared after the first start, so this one is the restart.
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(log_->contains("Activité détectée sur « Music » mais sessions inactives → Relance de la diffusion."));
}

TEST_F(AutoConnectTest, ActivityWhileIdleStartsEvenAfterAManualStop)
{
    auto& c = createWithPair();
    c.stopStreaming(true);
    // The application is reported as not playing, and that is enough: the report itself counts as
    // activity.
    monitor_->reportActivity("Music", false);
    loop_.runPending();
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(log_->contains("Activité détectée sur l'application associée « Music » (en lecture=false) → "
                               "Démarrage automatique de la diffusion sur la paire d'enceintes."));

    // Not with the resume setting off.
    c.stopStreaming(true);
    // Lets the stop finish before the setting changes, so that the next report meets an idle
    // coordinator.
    loop_.runPending();
    c.setAutoResumeWithAssociatedApp(false);
    monitor_->reportActivity("Music", true);
    loop_.runPending();
    EXPECT_EQ(starts(), 1u);
}

TEST_F(AutoConnectTest, ActivityWithoutAPairRediscoversAndRetriesAtTheirTimes)
{
    selectApps(true, true);
    // The speakers are chosen but not yet discovered, which is what makes the activity ask for a
    // new discovery.
    assign("L", "R");
    create();
    loop_.runPending();
    monitor_->reportActivity("Music", true);
    loop_.runPending();
    EXPECT_THAT(discovery_->calls, Contains("forceRefreshDiscovery"));
    loop_.advance(1500ms);
    EXPECT_EQ(starts(), 0u); // the first retry still finds no pair

    listPair();
    // 1500 ms and 2299 ms make 3799 ms, one short of the second retry. The launch check at 4 s
    // would also start the stream, since a selected application runs; a start at 3.8 s can
    // therefore come from the retry alone.
    loop_.advance(2299ms);
    EXPECT_EQ(starts(), 0u);
    loop_.advance(1ms); // 3.8 s
    EXPECT_EQ(starts(), 1u);
}

TEST(AutoConnectTables, ChannelTestEndsAfterItsTimeAndKeepsTheStreamItStarted)
{
    // The duration runs from the trigger to the end of the test. It is 1300 ms longer when the
    // test has to start the stream first: 3880 against 2580.
    struct Case {
        const char* name;
        bool streamingBefore;
        std::chrono::milliseconds duration;
    };
    const Case cases[] = {
        {"started the stream", false, 3880ms},
        {"stream already running", true, 2580ms},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AutoConnectCase t;
        auto& c = t.createWithPair();
        if (test.streamingBefore)
            t.startAndComplete(c);
        // Drops the calls made while setting up, so the generator switches found below belong to
        // the channel test.
        t.capture_->calls.clear();

        c.triggerChannelTestSound(StereoChannelSide::left);
        t.loop_.runPending(); // the stream the test started is up
        EXPECT_EQ(t.capture_->testSignalMode().get(), TestSignalMode::leftChime);
        EXPECT_THAT(t.capture_->calls, Contains("setHighPrecisionGeneratorActive:on"));
        EXPECT_TRUE(t.log_->contains("Carillon de test émis sur l'enceinte Left"));
        EXPECT_EQ(t.starts(), 1u); // the test's own start, or the one before it

        t.loop_.advance(test.duration - 1ms);
        EXPECT_EQ(c.activeChannelTestSide().get(), StereoChannelSide::left);
        t.loop_.advance(1ms);
        EXPECT_EQ(c.activeChannelTestSide().get(), std::nullopt);
        EXPECT_EQ(t.capture_->testSignalMode().get(), TestSignalMode::systemAudio);
        EXPECT_THAT(t.capture_->calls, Contains("setHighPrecisionGeneratorActive:off"));
        EXPECT_TRUE(t.log_->contains("Fin du signal de test sur l'enceinte Left."));
        // Ending the test gives the capture back to system audio but does not stop the stream,
        // even one the test itself started.
        EXPECT_TRUE(c.isStreaming().get());
    }
}

// From a stopped stream the chime waits for the stream to be up: quanta made while it connects
// are sent nowhere, and the chime would be heard without its beginning.
TEST_F(AutoConnectTest, ChannelTestChimeStartsWithTheStream)
{
    auto& c = createWithPair();
    // The last field holds the start open until releaseHeldStart(), which gives the test a moment
    // at which the stream is connecting.
    transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), std::nullopt, true});
    capture_->calls.clear();
    c.triggerChannelTestSound(StereoChannelSide::right);
    loop_.runPending();
    // The loop has run, yet the source is unchanged because the start has not completed.
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::systemAudio);
    EXPECT_THAT(capture_->calls, Not(Contains("setHighPrecisionGeneratorActive:on")));

    transmitter_->releaseHeldStart();
    loop_.runPending();
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::rightChime);
    EXPECT_THAT(capture_->calls, Contains("setHighPrecisionGeneratorActive:on"));
    EXPECT_EQ(c.activeChannelTestSide().get(), StereoChannelSide::right);
}

TEST_F(AutoConnectTest, ChannelTestSameSideEndsAtOnceOtherSideRestarts)
{
    auto& c = createWithPair();
    startAndComplete(c);

    c.triggerChannelTestSound(StereoChannelSide::left);
    loop_.advance(1s);
    // A second trigger for the active side works as a switch-off, and takes effect within the
    // call.
    c.triggerChannelTestSound(StereoChannelSide::left);
    EXPECT_EQ(c.activeChannelTestSide().get(), std::nullopt);
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::systemAudio);
    // Well past the 2580 ms at which the cancelled test would have ended.
    loop_.advance(10s);
    EXPECT_FALSE(log_->contains("Fin du signal de test")); // no end task was left

    c.triggerChannelTestSound(StereoChannelSide::left);
    loop_.advance(2s);
    // Comes 2 s into the left test, whose end was due 580 ms later. The right test must get its
    // full 2580 ms from here, so the old end task has to be cancelled.
    c.triggerChannelTestSound(StereoChannelSide::right);
    EXPECT_EQ(c.activeChannelTestSide().get(), StereoChannelSide::right);
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::rightChime);
    loop_.advance(2579ms); // the left test's end would have come long ago
    EXPECT_EQ(c.activeChannelTestSide().get(), StereoChannelSide::right);
    loop_.advance(1ms);
    EXPECT_EQ(c.activeChannelTestSide().get(), std::nullopt);
    // One end message for two tests: the replaced left test does not log an end.
    EXPECT_EQ(log_->count("Fin du signal de test"), 1u);
    EXPECT_TRUE(log_->contains("Fin du signal de test sur l'enceinte Right."));
}

TEST_F(AutoConnectTest, ChannelTestCancelsARunningCalibrationAndAStopEndsIt)
{
    auto& c = createWithPair();
    startAndComplete(c);
    // The phase is set directly, so the test needs no measurement to have a calibration under way.
    c.setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
    c.triggerChannelTestSound(StereoChannelSide::right);
    EXPECT_TRUE(log_->contains("Synchronisation acoustique annulée."));
    EXPECT_FALSE(c.calibrationPhase().get().isRunning());

    c.stopStreaming(true);
    // The side is cleared by the stop itself, without waiting for the loop.
    EXPECT_EQ(c.activeChannelTestSide().get(), std::nullopt);
    // Runs past the time the end task was due, to show that the stop cancelled it.
    loop_.advance(10s);
    EXPECT_FALSE(log_->contains("Fin du signal de test"));
}

} // namespace
} // namespace tandrel::testing
