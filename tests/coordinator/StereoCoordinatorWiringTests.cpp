/*
 * Checks the connections between the coordinator and its components: which reports reach it
 * directly, which wait for the main queue, and what is left after teardown. Tests fire a report on
 * a double, look before the loop runs to tell direct from queued delivery, then run the loop and
 * look again. The doubles belong to the fixture and outlive the coordinator, so handlers can still
 * be called once it is gone. The last test uses the transmitter double alone, without a
 * coordinator.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using WiringTest = CoordinatorFixture;

// A tap resync repeats the volume to the speakers with the resync flag, but only when streaming,
// with no calibration under way and no isolation. A succeeded phase counts as finished and no
// longer holds it back, while isolation blocks it even in the idle phase.
TEST_F(WiringTest, TapResyncOnlyWhileStreamingOutsideCalibration)
{
    struct Case {
        bool streaming;
        AcousticCalibrationPhase phase;
        bool isolated;
        bool resyncs;
    };
    const Case cases[] = {
        {true, AcousticCalibrationPhase::idle(), false, true},
        {false, AcousticCalibrationPhase::idle(), false, false},
        {true, AcousticCalibrationPhase::listeningLeft(), false, false},
        {true, AcousticCalibrationPhase::succeeded(1, 2, "Mic"), false, true},
        {true, AcousticCalibrationPhase::idle(), true, false},
    };
    auto& c = create();
    // Full volume is 0 dB, the level expected of each resync below.
    c.dsp()->masterVolume.set(1.0f);
    for (const auto& test : cases) {
        // Undoes the stream of the case before, so that each row starts from a stopped
        // transmitter.
        transmitter_->stopStream(std::nullopt);
        if (test.streaming) {
            transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](auto) {});
        }
        // The streaming state reaches the coordinator through the main queue; without this run it
        // would still hold the old state when the resync is reported.
        loop_.runPending();
        c.setCalibrationPhase(test.phase);
        capture_->calibrationIsolation = test.isolated;
        // Starting a stream records a volume send of its own in the double, which must not be
        // taken for the resync.
        transmitter_->volumeSends.clear();

        capture_->reportTapResync();
        EXPECT_THAT(transmitter_->volumeSends, IsEmpty()); // a task of its own
        loop_.runPending();
        if (test.resyncs) {
            ASSERT_EQ(transmitter_->volumeSends.size(), 1u);
            EXPECT_TRUE(transmitter_->volumeSends[0].withResync);
            EXPECT_FLOAT_EQ(transmitter_->volumeSends[0].leftDB, 0.0f);
        } else {
            EXPECT_THAT(transmitter_->volumeSends, IsEmpty());
        }
    }
}

// Only the id and the string built from it vary, which is enough for tests that tell speakers
// apart by id.
AirPlaySpeaker speaker(const std::string& id)
{
    return AirPlaySpeaker(id, id + "@Room", "Room", "host.local", "127.0.0.2", 7000, "model", "", "0,1", "0", "0x4",
        SpeakerTransportKind::airPlay);
}

// Covers two late arrivals: tasks queued before the coordinator goes, and handler copies called
// after it has gone. Neither may reach the destroyed object, log a line or call the transmitter.
TEST_F(WiringTest, TeardownClearsEveryHandlerAndHeldOnesDoNothing)
{
    create();
    // These are copies, so they stay callable after teardown has emptied the doubles' own
    // handlers.
    auto resume = capture_->resumeHandler();
    auto topology = transmitter_->topologyHandler();
    auto discovered = discovery_->speakerHandler();
    auto activity = monitor_->activityHandler();
    auto routing = monitor_->routingHandler();
    auto action = hotKeys_->actionHandler();
    ASSERT_TRUE(resume && topology && discovered && activity && routing && action && capture_->quantumHandler());
    // Reports already on their way when the coordinator goes.
    resume();
    topology(StreamTopologyState::stereo("L", "R"));
    coordinator_.reset();

    EXPECT_EQ(capture_->resumeHandler(), nullptr);
    EXPECT_EQ(capture_->quantumHandler(), nullptr);
    EXPECT_EQ(transmitter_->topologyHandler(), nullptr);
    EXPECT_EQ(discovery_->speakerHandler(), nullptr);
    EXPECT_EQ(monitor_->activityHandler(), nullptr);
    EXPECT_EQ(monitor_->routingHandler(), nullptr);
    EXPECT_EQ(hotKeys_->actionHandler(), nullptr);
    // Stopped in order: capture, the transmitter at once, then discovery and the monitor.
    EXPECT_EQ(capture_->calls.back(), "stopCapture");
    EXPECT_EQ(transmitter_->calls.back(), "stopStreamSynchronouslyForSleep");
    EXPECT_EQ(discovery_->calls.back(), "stopDiscovery");
    EXPECT_EQ(monitor_->calls.back(), "stopMonitoring");

    // Teardown itself leaves a stop call in the transmitter's list, so the recordings are emptied
    // before the held handlers are called.
    log_->clear();
    transmitter_->calls.clear();
    resume();
    topology(StreamTopologyState::disconnected());
    discovered(speaker("A"));
    activity("Music", true);
    action(HotKeyAction::toggleStream);
    // Also runs the tasks queued by the two reports made before the reset.
    loop_.advance(20s); // the launch checks too
    EXPECT_THAT(log_->lines(), IsEmpty());
    EXPECT_THAT(transmitter_->calls, IsEmpty());
}

TEST_F(WiringTest, RoutingReportsReachTheCaptureAtOnce)
{
    create();
    capture_->calls.clear();
    monitor_->reportRoutingTarget(AudioRoutingMode::selectedApps, {3, 4, 5});
    // The loop is not run in between, so the routing must be applied inside the report itself. The
    // double records the number of targets, here 3, not their ids.
    EXPECT_THAT(capture_->calls, ElementsAre("applyRoutingConfiguration:selected:3"));
}

TEST_F(WiringTest, QuantaGoThroughTheDSPToTheTransmitter)
{
    create();
    std::vector<float> samples(704, 0.25f);
    capture_->emitQuantum(samples);
    capture_->emitQuantum(samples);
    EXPECT_EQ(transmitter_->quantaSent.load(), 2);

    // The same closure, made by hand as the benchmark does, holds no coordinator.
    auto dsp = std::make_shared<DSPProcessor>();
    // The handler is built from the DSP and the transmitter alone, so it goes on sending after the
    // coordinator is destroyed; the count rises from 2 to 3.
    auto handler = StereoCoordinator::makeQuantumHandler(dsp, transmitter_);
    coordinator_.reset();
    handler(samples);
    EXPECT_EQ(transmitter_->quantaSent.load(), 3);
}

// The coordinator mirrors the transmitter's state one queue run later. Connecting begins and ends
// within that single run here, so afterwards only the streaming state and the topology remain to
// be seen.
TEST_F(WiringTest, TransmitterStateReachesTheCoordinatorThroughTheMainQueue)
{
    auto& c = create();
    int notices = 0;
    auto watch = c.objectWillChange().subscribe([&] { ++notices; });
    const double before = c.dsp()->lastAudioActivityTimestamp();

    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, 0, 0, [](auto) {});
    EXPECT_TRUE(transmitter_->isConnecting().get());
    EXPECT_FALSE(c.isConnecting().get()); // delivered on the main queue, not inside the publication
    loop_.runPending();
    EXPECT_TRUE(c.isStreaming().get());
    EXPECT_FALSE(c.isConnecting().get());
    EXPECT_EQ(c.topologyState().get(), StreamTopologyState::stereo("Left", "Right"));
    EXPECT_GE(c.dsp()->lastAudioActivityTimestamp(), before);
    EXPECT_GT(notices, 0);
}

TEST_F(WiringTest, MuteChangesSendTheVolumeAtOnceAndLogIt)
{
    auto& c = create();
    c.dsp()->isMuted.set(true);
    // No loop run comes first: the send happens inside the change. The list was not cleared
    // either, so this also shows that create() sends no volume.
    ASSERT_EQ(transmitter_->volumeSends.size(), 1u);
    EXPECT_FLOAT_EQ(transmitter_->volumeSends[0].leftDB, -144.0f);
    EXPECT_FLOAT_EQ(transmitter_->volumeSends[0].rightDB, -144.0f);
    c.dsp()->isMuted.set(false);
    ASSERT_EQ(transmitter_->volumeSends.size(), 2u);
    // The volume is untouched since create(), at 65%. Its level fits a 30 dB range: 30 × (0.65 -
    // 1) = -10.5 dB.
    EXPECT_FLOAT_EQ(transmitter_->volumeSends[1].leftDB, -10.5f);
    EXPECT_THAT(log_->lines(), ElementsAre("I Mode silence activé (-144 dB)", "I Son rétabli (65% / -10.5 dB)"));
}

TEST_F(WiringTest, DelayChangesAreAnnouncedOnce200MillisecondsAfterTheLast)
{
    auto& c = create();
    // Drains what create() queued, so that no notice from the start-up is counted.
    loop_.runPending();
    std::vector<DispatchTime> notices;
    auto watch = c.objectWillChange().subscribe([&] { notices.push_back(loop_.now()); });
    const auto start = loop_.now();
    // Changes fall at 0, 50, 100, 150 and 200 ms, and each one restarts the wait. The loop ends at
    // 250 ms; 149 ms more gives 399, and the notice is due at 200 + 200 = 400 ms.
    for (int i = 0; i < 5; ++i) {
        c.dsp()->interSpeakerDelayMs.set(10.0f * static_cast<float>(i + 1));
        loop_.advance(50ms);
    }
    // Last change at 200 ms; nothing yet at 399 ms.
    loop_.advance(149ms);
    EXPECT_THAT(notices, IsEmpty());
    loop_.advance(1ms);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0] - start, 400ms);
    loop_.advance(1s);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(WiringTest, TheStreamShortcutIsLoggedBeforeItToggles)
{
    create();
    hotKeys_->trigger(HotKeyAction::toggleStream);
    // The loop has not run since the key press, so the line must be written while the press is
    // handled. The exact match also rules out any line from the toggle itself up to here.
    EXPECT_THAT(log_->lines(), ElementsAre("I Raccourci clavier (F8): Bascule de la diffusion stéréo"));
}

TEST_F(WiringTest, ComponentChangesAreRelayedOnTheMainQueue)
{
    auto& c = create();
    int notices = 0;
    auto watch = c.objectWillChange().subscribe([&] { ++notices; });
    discovery_->setSpeakers({speaker("A")});
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    hotKeys_->changes.set(1);
    // Three components change once each. Nothing is relayed before the queue runs, and the three
    // notices are not merged into one.
    EXPECT_EQ(notices, 0);
    loop_.runPending();
    EXPECT_EQ(notices, 3);
}

// The transmitter double that the streaming road's tests script: each start completes as told.
TEST_F(WiringTest, TheTransmitterDoubleCompletesStartsAsScripted)
{
    std::vector<std::pair<DispatchTime, bool>> completions;
    auto record = [&](Result<StreamTopologyState> result) { completions.emplace_back(loop_.now(), result.ok()); };
    const auto start = loop_.now();
    // Starts use up the scripts in the order given. An entry holds the result, an optional delay,
    // and whether the start is held until the test releases it.
    transmitter_->scriptStart({StreamTopologyState::monoFallback("LEFT", "Kitchen", "RIGHT"), 300ms, false});
    transmitter_->scriptStart(
        {Error{"AirPlayTransmitter", -1, "None of the selected speakers are reachable."}, std::nullopt, false});
    transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), std::nullopt, true});

    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, -10, -10, record);
    loop_.advance(299ms);
    EXPECT_TRUE(completions.empty());
    loop_.advance(1ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first - start, 300ms);
    EXPECT_EQ(transmitter_->topologyState().get(), StreamTopologyState::monoFallback("LEFT", "Kitchen", "RIGHT"));

    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, -10, -10, record);
    // An entry without a delay completes on the next queue run, with no time passing.
    loop_.runPending();
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_FALSE(completions[1].second);
    EXPECT_EQ(transmitter_->lastError().get(), "None of the selected speakers are reachable.");

    transmitter_->startSynchronizedStream(std::nullopt, std::nullopt, -10, -10, record);
    // However long the wait, a held start stays connecting. Releasing it completes it on the spot,
    // with no loop run.
    loop_.advance(10s);
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_TRUE(transmitter_->isConnecting().get());
    transmitter_->releaseHeldStart();
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_TRUE(transmitter_->isStreaming().get());
    EXPECT_EQ(transmitter_->count("startSynchronizedStream"), 3u);
    // One send per start, the failed one included.
    EXPECT_EQ(transmitter_->volumeSends.size(), 3u);
}

} // namespace
} // namespace tandrel::testing
