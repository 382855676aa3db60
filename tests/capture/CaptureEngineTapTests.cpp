/*
 * Checks which process tap the capture engine builds, when it replaces a running one, and what
 * remains after a failed build, a stop or destruction. Most tests set routing, mute or calibration
 * isolation, start capture, then compare three witnesses: the calls and descriptions kept by the
 * recording hardware, the objects still alive in the simulated machine, and the log. A build goes
 * through tap, aggregate device, IO proc and device start in that order, so a failure at a later
 * stage has more to undo. Simulated failures have to be queued before the engine call that should
 * meet them. The log texts are matched literally, so rewording a message in the engine breaks
 * tests here.
 */
#include "tests/capture/CaptureEngineFixture.h"
#include "tests/support/ReadOnlyView.h"

namespace tandrel {
namespace {

// Only the engine changes its state (the two settings through their setters).
using testing::ReadOnlyView;
// Checked at compile time on the type each getter returns; declval makes no engine and nothing is
// called. The engine reference is non-const on purpose: a getter that handed out something
// writable to non-const callers would be caught here, while a const reference could hide it.
static_assert(ReadOnlyView<decltype(std::declval<AudioCaptureEngine&>().isCapturing())>);
static_assert(ReadOnlyView<decltype(std::declval<AudioCaptureEngine&>().nativeSampleRate())>);
static_assert(ReadOnlyView<decltype(std::declval<AudioCaptureEngine&>().muteLocalSpeakersWhenStreaming())>);
static_assert(ReadOnlyView<decltype(std::declval<AudioCaptureEngine&>().testSignalMode())>);

using testing::CaptureEngineFixture;
using namespace std::chrono_literals;
using Kind = ProcessTapDescription::Kind;

// Adds nothing to the fixture; it gives these tests a suite name of their own. The engine, the
// simulated machine, the recorder, the process ids and the log capture used below are inherited.
class CaptureEngineTapTest : public CaptureEngineFixture { };

// Writes ids the way the engine prints them in its tap label, for instance 7 and 9 as "[7, 9]".
// The separator goes before every element except the first, and an empty vector gives "[]".
std::string listed(std::vector<AudioObjectID> objects)
{
    std::string text = "[";
    for (std::size_t i = 0; i < objects.size(); ++i)
        text += (i ? ", " : "") + std::to_string(objects[i]);
    return text + "]";
}

TEST_F(CaptureEngineTapTest, ChoosesTheTapForEachRoutingSituation)
{
    // An object id that no process in these machines is registered under. It plays a target
    // application that has already quit.
    const AudioObjectID dead = 999;
    // One routing situation and the tap it must lead to. The label is a fragment looked up in the
    // log, not a whole line, and globalMuted is the expected answer of the engine's verification
    // query.
    struct Case {
        std::string name;
        std::function<void(AudioCaptureEngine&, SimulatedAudioHardware&)> arrange;
        Kind kind;
        std::vector<AudioObjectID> processes;
        TapMuteBehavior mute;
        std::string label;
        bool globalMuted;
    };
    // The arrange functions run on a stopped engine, so they change settings and the machine
    // without building a tap. The table relies on muting being the default: the first case sets
    // nothing and still expects mutedWhenTapped.
    const Case cases[] = {
        { "all audio, muted while streaming", [](auto&, auto&) {}, Kind::globalExcluding, { own_ },
            TapMuteBehavior::mutedWhenTapped, "[All Mac Audio]", true },
        { "all audio, not muted", [](auto& e, auto&) { e.setMuteLocalSpeakersWhenStreaming(false); },
            Kind::globalExcluding, { own_ }, TapMuteBehavior::unmuted, "[All Mac Audio]", false },
        { "all audio, own process gone", [this](auto&, auto& s) { s.terminateProcess(own_); }, Kind::globalExcluding,
            {}, TapMuteBehavior::mutedWhenTapped, "[All Mac Audio]", true },
        { "calibration isolation",
            [this](auto& e, auto&) {
                // Both settings made here point away from the expected result, which is a muted
                // global tap. Isolation must therefore override the selected targets and the mute
                // setting, not merely agree with them.
                e.applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
                e.setMuteLocalSpeakersWhenStreaming(false);
                e.setCalibrationIsolationActive(true);
            },
            Kind::globalExcluding, { own_ }, TapMuteBehavior::mutedWhenTapped, "[Global calibration isolation]", true },
        { "selected, live targets kept in order",
            [&](auto& e, auto&) {
                // From other, own, dead, player the engine must keep other, player: its own
                // process and the dead id are dropped, and the rest stay in the order given
                // instead of being sorted.
                e.applyRoutingConfiguration(AudioRoutingMode::selectedApps, { other_, own_, dead, player_ });
            },
            Kind::mixdownOf, { other_, player_ }, TapMuteBehavior::mutedWhenTapped,
            "[Target apps (objIDs=" + listed({ other_, player_ }) + ")]", false },
        { "selected, not muted",
            [this](auto& e, auto&) {
                // The expected label is the mute part of the log line this time, because the
                // target list is already checked by the case above.
                e.setMuteLocalSpeakersWhenStreaming(false);
                e.applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
            },
            Kind::mixdownOf, { player_ }, TapMuteBehavior::unmuted, "muteLocal=false", false },
        { "selected, no target alive: placeholder",
            [&](auto& e, auto&) {
                // Neither id is usable, so the target list becomes empty and the engine taps its
                // own process as a placeholder. That tap is unmuted even though the mute setting
                // is still on. The next case reaches the same result from an empty list.
                e.applyRoutingConfiguration(AudioRoutingMode::selectedApps, { dead, own_ });
            },
            Kind::mixdownOf, { own_ }, TapMuteBehavior::unmuted, "[Waiting for target app]", false },
        { "selected, nothing at all",
            [](auto& e, auto&) { e.applyRoutingConfiguration(AudioRoutingMode::selectedApps, {}); }, Kind::mixdownOf,
            { own_ }, TapMuteBehavior::unmuted, "[Waiting for target app]", false },
    };
    // Every case gets a new machine, recorder and engine, so counts start at zero and a terminated
    // process does not carry over to the next case. The clock, main queue and log capture are
    // still the fixture's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = SimulatedAudioHardware::create();
        sim->addDevice(simulated_device::builtInSpeaker());
        // The same object ids as the fixture's, in a machine of the case's own.
        ASSERT_EQ(sim->addProcess({ ownPID_, "com.quillmarsh.Tandrel", nullptr, false }), own_);
        // The case table was filled with the fixture's ids, so the expectations hold only if this
        // machine hands out the same ones. A mismatch ends the test here instead of showing up
        // later as a wrong tap.
        ASSERT_EQ(sim->addProcess({ 5001, "org.example.player", nullptr, true }), player_);
        ASSERT_EQ(sim->addProcess({ 5002, "org.example.other", nullptr, true }), other_);
        auto hw = std::make_shared<testing::RecordingHardware>(sim);
        auto engine = AudioCaptureEngine::create({ hw, clock_, mainQueueHandle(), ownPID_ });
        c.arrange(*engine, *sim);
        // Drops whatever the arranging calls logged, so that the label found below must come from
        // the start itself.
        logs_->clear();

        ASSERT_TRUE(engine->startCapture().ok());
        const auto tap = hw->lastTap();
        EXPECT_EQ(tap.kind, c.kind);
        EXPECT_EQ(tap.processes, c.processes);
        EXPECT_EQ(tap.muteBehavior, c.mute);
        EXPECT_EQ(tap.name, "TandrelProcessTap");
        EXPECT_TRUE(tap.isPrivate);
        EXPECT_TRUE(logs_->contains(c.label)) << ::testing::PrintToString(logs_->lines());
        // True needs both properties at once: a global tap that is unmuted gives false, and so
        // does a muted tap of selected applications.
        EXPECT_EQ(engine->isCurrentTapGlobalMutedForVerification(), c.globalMuted);

        const auto aggregate = hw->record().aggregates.back();
        EXPECT_EQ(aggregate.name, "TandrelAggregateTap");
        EXPECT_TRUE(aggregate.isPrivate);
        EXPECT_TRUE(aggregate.tapAutoStart);
        ASSERT_EQ(aggregate.taps.size(), 1u);
        // The aggregate device refers to its tap by uuid, so this ties the two recorded objects
        // together. Its own uid must be set and differ from that uuid.
        EXPECT_EQ(aggregate.taps[0].uuid, tap.uuid);
        EXPECT_TRUE(aggregate.taps[0].driftCompensation);
        EXPECT_FALSE(aggregate.uid.empty());
        EXPECT_NE(aggregate.uid, tap.uuid);
        EXPECT_EQ(sim->liveTapCount(), 1u);
        EXPECT_EQ(sim->runningIOProcCount(), 1u);

        // Stopping explicitly, while the engine still exists, makes the zero counts below a result
        // of stopCapture and not of the destructor.
        engine->stopCapture();
        EXPECT_EQ(sim->liveTapCount(), 0u);
        EXPECT_EQ(sim->liveAggregateCount(), 0u);
        EXPECT_EQ(sim->liveIOProcCount(), 0u);
    }
}

// During a hot swap the new tap and aggregate device exist beside the old ones, so reused
// identifiers would clash. The routing change on a running engine forces the second build that is
// compared here.
TEST_F(CaptureEngineTapTest, EachBuildTakesAFreshIdentity)
{
    startOrFail();
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    const auto record = hw_->record();
    ASSERT_EQ(record.taps.size(), 2u);
    EXPECT_NE(record.taps[0].uuid, record.taps[1].uuid);
    EXPECT_NE(record.aggregates[0].uid, record.aggregates[1].uid);
}

// When creating a tap for selected applications fails, the engine looks again at which targets are
// alive. If that list has changed, it tries once more with the shorter one.
TEST_F(CaptureEngineTapTest, RetriesOnceWithTheTargetsThatAreStillAlive)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_, other_ });
    int attempts = 0;
    // The hook runs before each creation and its status decides the outcome. Call 1 removes the
    // second application and fails; call 2 returns OK and lets the tap be made, for the player
    // alone. A third call would show up in the attempts count.
    hw_->setBeforeCreateTap([&](const ProcessTapDescription&) {
        // The second application quits while the first tap is being made.
        if (++attempts == 1) {
            sim_->terminateProcess(other_);
            return kAudioStatusUnknownError;
        }
        return kAudioStatusOK;
    });
    startOrFail();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(hw_->lastTap().kind, Kind::mixdownOf);
    EXPECT_EQ(hw_->lastTap().processes, std::vector<AudioObjectID> { player_ });
    EXPECT_EQ(hw_->lastTap().muteBehavior, TapMuteBehavior::mutedWhenTapped);
    // The label differs from the one of an ordinary first build, which proves that the tap came
    // from the retry path.
    EXPECT_TRUE(logs_->contains("[Target apps (resynced=[" + std::to_string(player_) + "])]"));
    EXPECT_EQ(sim_->liveTapCount(), 1u);
}

// Here the target is still alive after the failure, so asking for the same tap again would be
// pointless and the engine falls back to the unmuted placeholder.
TEST_F(CaptureEngineTapTest, RetriesOnceWithThePlaceholderWhenTheTargetsAreUnchanged)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    sim_->failNext(SimulatedOperation::createProcessTap, kAudioStatusUnknownError);
    startOrFail();
    // The refused attempt counts as well: one failure plus one success makes two, with a single
    // failure queued.
    EXPECT_EQ(hw_->tapCount(), 2u);
    EXPECT_EQ(hw_->lastTap().processes, std::vector<AudioObjectID> { own_ });
    EXPECT_EQ(hw_->lastTap().muteBehavior, TapMuteBehavior::unmuted);
    EXPECT_TRUE(logs_->contains("[Waiting for target app (target closed)]"));
}

// Global taps and the placeholder have no other target list to fall back on, so their first
// failure is final. The isolation case shows that the kind of tap decides this and not the routing
// mode, which is selectedApps there.
TEST_F(CaptureEngineTapTest, RetriesOnlyForSelectedApplications)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { "all audio", [] {} },
        { "placeholder", [&] { engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {}); } },
        { "isolation",
            [&] {
                engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
                engine_->setCalibrationIsolationActive(true);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The recorder is shared by all the cases, so the count is taken as a baseline; one more
        // attempt means that no retry took place.
        const auto before = hw_->tapCount();
        const AudioStatus status = AudioStatus(fourCC("nope"));
        sim_->failNext(SimulatedOperation::createProcessTap, status);
        logs_->clear();
        auto started = engine_->startCapture();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(hw_->tapCount(), before + 1);
        EXPECT_EQ(started.error(),
            audioStatusError(status, "Unable to create CoreAudio Process Tap (code " + std::to_string(status) + ")."));
        EXPECT_TRUE(logs_->contains("E Échec AudioHardwareCreateProcessTap (OSStatus=" + std::to_string(status) + ")"));
        // Puts isolation and routing back to their defaults, since the fixture's engine goes on to
        // the next case.
        engine_->setCalibrationIsolationActive(false);
        engine_->applyRoutingConfiguration(AudioRoutingMode::allSystemAudio, {});
    }
}

// Makes the start fail at three points. After the aggregate device fails there is a tap to
// release, and after the IO proc fails there is a tap and an aggregate device, so the zero counts
// check the unwinding and not just the error.
TEST_F(CaptureEngineTapTest, AFailedStartLeavesNothingBehind)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
        Error error;
        std::string logLine; // empty: none
    };
    const AudioStatus status = AudioStatus(fourCC("!dev"));
    const std::string code = std::to_string(status);
    const Case cases[] = {
        { "forced failure", [&] { engine_->forceNextTapCreationFailureOnceForVerification = true; },
            Error { "com.quillmarsh.Tandrel.Capture", -1, "Simulated Process Tap creation failure (check)" }, "" },
        { "aggregate device", [&] { sim_->failNext(SimulatedOperation::createAggregateDevice, status); },
            audioStatusError(status, "Unable to create CoreAudio aggregate device (code " + code + ")."),
            "E Échec AudioHardwareCreateAggregateDevice (OSStatus=" + code + ")" },
        { "IO proc", [&] { sim_->failNext(SimulatedOperation::createIOProc, status); },
            audioStatusError(status, "Unable to register CoreAudio IOProc (code " + code + ")."), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        logs_->clear();
        auto started = engine_->startCapture();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), c.error);
        // Lines at error level begin with "E ". A case without an expected line must log no error
        // at all; its failure is reported through the returned error alone.
        if (!c.logLine.empty())
            EXPECT_TRUE(logs_->contains(c.logLine));
        else
            EXPECT_FALSE(logs_->contains("E ")) << ::testing::PrintToString(logs_->lines());
        EXPECT_EQ(sim_->liveTapCount(), 0u);
        EXPECT_EQ(sim_->liveAggregateCount(), 0u);
        EXPECT_EQ(sim_->liveIOProcCount(), 0u);
        // Stopped, with the watchdog stopped: time passes and nothing is emitted.
        pause(2s);
        EXPECT_EQ(quanta(), 0u);
        EXPECT_FALSE(engine_->isCapturing().get());
    }
    // The forced failure was used up.
    startOrFail();
    EXPECT_TRUE(engine_->isCapturing().get());
}

// A failure at the last stage is treated differently from the earlier ones: the engine logs a
// warning, keeps what it has built and reports that it is capturing.
TEST_F(CaptureEngineTapTest, ADeviceThatDoesNotStartStillCaptures)
{
    const AudioStatus status = AudioStatus(fourCC("stop"));
    sim_->failNext(SimulatedOperation::startDevice, status);
    startOrFail();
    EXPECT_TRUE(logs_->contains("E Avertissement AudioDeviceStart: code " + std::to_string(status)));
    EXPECT_TRUE(engine_->isCapturing().get());
    // Counts IO procs that are registered, not those running, because the device start was
    // refused.
    EXPECT_EQ(sim_->liveIOProcCount(), 1u);
}

// A second start while capturing succeeds without building anything, so callers need not check the
// state first.
TEST_F(CaptureEngineTapTest, StartTwiceBuildsOnceAndStopReleasesEverything)
{
    startOrFail();
    startOrFail();
    EXPECT_EQ(hw_->tapCount(), 1u);
    EXPECT_TRUE(engine_->isCapturing().get());
    // The tap id is not known in advance, so the line is matched in two pieces, before and after
    // it.
    EXPECT_TRUE(logs_->contains("I CoreAudio Process Tap actif [All Mac Audio] (tapID="));
    EXPECT_TRUE(logs_->contains(", 48000Hz → 44100Hz, muteLocal=true)"));

    engine_->stopCapture();
    // Runs the work waiting on the loop, so that the checks below see the state after any deferred
    // part of the stop.
    loop_.runPending();
    EXPECT_FALSE(engine_->isCapturing().get());
    EXPECT_EQ(sim_->liveTapCount(), 0u);
    EXPECT_EQ(sim_->liveAggregateCount(), 0u);
    EXPECT_EQ(sim_->liveIOProcCount(), 0u);
    EXPECT_TRUE(logs_->contains("I Capture CoreAudio Process Tap arrêtée et buffers vidés."));
}

// Fixes the order of a swap: four calls build and start the new chain, then four stop and destroy
// the old one. Destroying first would leave a gap in capture, and nothing to fall back on if the
// build failed.
TEST_F(CaptureEngineTapTest, HotSwapBuildsTheNewTapBeforeDestroyingTheOldOne)
{
    startOrFail();
    const auto first = hw_->record();
    // The second recorded call is the aggregate device creation. Cutting off the call name and its
    // space leaves the device identifier, which then tells old calls from new.
    const std::string oldDevice = first.calls[1].substr(std::string("createAggregateDevice ").size());
    hw_->clearCalls();

    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    const auto calls = hw_->record().calls;
    ASSERT_EQ(calls.size(), 8u) << ::testing::PrintToString(calls);
    const std::string newDevice = calls[1].substr(std::string("createAggregateDevice ").size());
    // The last entry is compared with itself because the old tap's id is not known here; its call
    // name is checked separately just below.
    EXPECT_EQ(calls,
        (std::vector<std::string> { "createProcessTap", "createAggregateDevice " + newDevice,
            "createIOProc " + newDevice, "startDevice " + newDevice, "stopDevice " + oldDevice,
            "destroyIOProc " + oldDevice, "destroyAggregateDevice " + oldDevice, calls[7] }));
    EXPECT_TRUE(calls[7].starts_with("destroyProcessTap "));
    // The first start is not counted as a reconfiguration, so one swap gives one.
    EXPECT_EQ(reconfigured_.load(), 1);
    EXPECT_TRUE(logs_->contains("I Reconfiguration atomique du CoreAudio Process Tap réussie (mode=selected, cibles=["
        + std::to_string(player_) + "])."));
    EXPECT_EQ(sim_->liveTapCount(), 1u);
    EXPECT_EQ(sim_->liveAggregateCount(), 1u);
    EXPECT_EQ(sim_->runningIOProcCount(), 1u);
}

// The steps build on each other and the totals are cumulative, so they cannot be reordered or run
// alone. Repeating a setting builds nothing, but the same two targets in another order count as a
// change.
TEST_F(CaptureEngineTapTest, RebuildsOnlyForAChangedRoutingOrMute)
{
    startOrFail();
    struct Step {
        std::string name;
        std::function<void()> act;
        std::size_t taps; // total taps built after the step
    };
    const Step steps[] = {
        { "same routing", [&] { engine_->applyRoutingConfiguration(AudioRoutingMode::allSystemAudio, {}); }, 1 },
        { "targets",
            [&] {
                engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_, other_ });
            },
            2 },
        { "same targets",
            [&] {
                engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_, other_ });
            },
            2 },
        { "same targets, other order",
            [&] {
                engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { other_, player_ });
            },
            3 },
        { "same mute", [&] { engine_->setMuteLocalSpeakersWhenStreaming(true); }, 3 },
        { "mute off", [&] { engine_->setMuteLocalSpeakersWhenStreaming(false); }, 4 },
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(hw_->tapCount(), step.taps) << step.name;
    }
    EXPECT_EQ(hw_->lastTap().muteBehavior, TapMuteBehavior::unmuted);
    // Four taps were built, the first by the plain start, which leaves three reconfigurations.
    EXPECT_EQ(reconfigured_.load(), 3);
}

// While stopped, the setters just store their values; no tap is made until the start, which then
// uses both.
TEST_F(CaptureEngineTapTest, RoutingAndMuteSetWhileStoppedApplyAtTheNextStart)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    engine_->setMuteLocalSpeakersWhenStreaming(false);
    EXPECT_EQ(hw_->tapCount(), 0u);
    startOrFail();
    EXPECT_EQ(hw_->lastTap().processes, std::vector<AudioObjectID> { player_ });
    EXPECT_EQ(hw_->lastTap().muteBehavior, TapMuteBehavior::unmuted);
}

TEST_F(CaptureEngineTapTest, AFailedHotSwapKeepsTheRunningTap)
{
    // Muting is turned off first so that the running global tap is an unmuted one. A muted global
    // tap that cannot be replaced is released instead of kept, which is the subject of the next
    // test.
    engine_->setMuteLocalSpeakersWhenStreaming(false);
    startOrFail();
    const auto liveBefore = sim_->liveTapCount();
    sim_->failNext(SimulatedOperation::createProcessTap, kAudioStatusUnknownError, 2); // the build and its retry
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    EXPECT_TRUE(logs_->contains("E Erreur reconfiguration atomique du Tap (ancien tap conservé): Unable to create "
                                "CoreAudio Process Tap"));
    EXPECT_EQ(sim_->liveTapCount(), liveBefore);
    EXPECT_EQ(sim_->runningIOProcCount(), 1u);
    EXPECT_EQ(reconfigured_.load(), 0);
    // The kept tap still delivers.
    runCycles(3);
    EXPECT_GT(quanta(), 0u);
}

// A muted global tap left in place after a failed swap would go on silencing the whole machine,
// against the new settings. The engine therefore releases it first and then tries a second build
// from nothing.
TEST_F(CaptureEngineTapTest, AMutedGlobalTapThatCannotBeReplacedIsReleasedAndRebuilt)
{
    startOrFail();
    ASSERT_TRUE(engine_->isCurrentTapGlobalMutedForVerification());
    // One failure is queued, so the swap fails at the aggregate device and the rebuild succeeds.
    // The message looked for below mentions calibration isolation although this test never turns
    // it on; a mute change takes the same path.
    sim_->failNext(SimulatedOperation::createAggregateDevice, kAudioStatusUnknownError);
    engine_->setMuteLocalSpeakersWhenStreaming(false);
    EXPECT_TRUE(logs_->contains("E Erreur reconfiguration atomique en sortie d'isolation calibration (Unable to create "
                                "CoreAudio aggregate device"));
    EXPECT_TRUE(logs_->contains("I Reprise du Process Tap réussie après erreur de sortie d'isolation calibration."));
    EXPECT_FALSE(engine_->isCurrentTapGlobalMutedForVerification());
    EXPECT_EQ(sim_->liveTapCount(), 1u);
    EXPECT_EQ(sim_->liveAggregateCount(), 1u);
    // The recovered build counts as a reconfiguration, like a swap that worked at once.
    EXPECT_EQ(reconfigured_.load(), 1);

    // When the second build fails too, the muted tap is gone all the same.
    engine_->setMuteLocalSpeakersWhenStreaming(true);
    ASSERT_TRUE(engine_->isCurrentTapGlobalMutedForVerification());
    // Two failures cover both the swap and the rebuild after it. The engine ends up without any
    // tap, which is preferred to keeping the muted one.
    sim_->failNext(SimulatedOperation::createIOProc, kAudioStatusUnknownError, 2);
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    EXPECT_TRUE(logs_->contains("E Échec de reprise du Process Tap après libération du tap global muté: Unable to "
                                "register CoreAudio IOProc"));
    EXPECT_FALSE(engine_->isCurrentTapGlobalMutedForVerification());
    EXPECT_EQ(sim_->liveTapCount(), 0u);
    EXPECT_EQ(sim_->liveAggregateCount(), 0u);
}

// With the default settings the running tap is already global and muted, which is what isolation
// needs. Entering and leaving it must therefore switch the flags without a rebuild, so the tap
// count stays at one.
TEST_F(CaptureEngineTapTest, IsolationKeepsAReusableMutedGlobalTap)
{
    startOrFail();
    engine_->setCalibrationIsolationActive(true);
    EXPECT_TRUE(engine_->isCalibrationIsolationActive());
    EXPECT_TRUE(engine_->isHighPrecisionGeneratorActive());
    EXPECT_EQ(hw_->tapCount(), 1u);

    engine_->setCalibrationIsolationActive(false);
    EXPECT_FALSE(engine_->isCalibrationIsolationActive());
    EXPECT_FALSE(engine_->isHighPrecisionGeneratorActive());
    EXPECT_EQ(hw_->tapCount(), 1u);
    EXPECT_EQ(reconfigured_.load(), 0);
}

// Follows three builds: the player tap at the start, the muted global tap on entering isolation,
// and the tap for the routing in force on leaving it.
TEST_F(CaptureEngineTapTest, IsolationSwapsSelectedApplicationsForAMutedGlobalTapAndBack)
{
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { player_ });
    startOrFail();
    engine_->setCalibrationIsolationActive(true);
    EXPECT_EQ(hw_->tapCount(), 2u);
    EXPECT_EQ(hw_->lastTap().kind, Kind::globalExcluding);
    EXPECT_EQ(hw_->lastTap().muteBehavior, TapMuteBehavior::mutedWhenTapped);
    EXPECT_TRUE(logs_->contains("(isolation calibration globale)."));
    EXPECT_TRUE(engine_->isHighPrecisionGeneratorActive());

    // A new routing waits for the end of isolation.
    engine_->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { other_ });
    EXPECT_EQ(hw_->tapCount(), 2u);

    engine_->setCalibrationIsolationActive(false);
    EXPECT_EQ(hw_->tapCount(), 3u);
    // The tap is for the application chosen during isolation, not for the one tapped before, so
    // the engine stored the new routing while holding back the rebuild.
    EXPECT_EQ(hw_->lastTap().processes, std::vector<AudioObjectID> { other_ });
    EXPECT_FALSE(engine_->isHighPrecisionGeneratorActive());
    EXPECT_FALSE(engine_->isCurrentTapGlobalMutedForVerification());
    EXPECT_EQ(reconfigured_.load(), 0); // calibration transitions are not reported
    EXPECT_EQ(sim_->liveTapCount(), 1u);

    // Stopping ends isolation too.
    engine_->setCalibrationIsolationActive(true);
    engine_->stopCapture();
    EXPECT_FALSE(engine_->isCalibrationIsolationActive());
    EXPECT_FALSE(engine_->isHighPrecisionGeneratorActive());
}

// A global tap built while the engine's own process has no audio object cannot exclude it. The
// ensure call repairs this later and may be repeated freely: it does nothing while the process is
// absent or once it is excluded.
TEST_F(CaptureEngineTapTest, RebuildsAGlobalTapOnceTheOwnProcessAppears)
{
    sim_->terminateProcess(own_);
    startOrFail();
    EXPECT_TRUE(hw_->lastTap().processes.empty());
    engine_->ensureOwnProcessExcludedIfNeeded();
    EXPECT_EQ(hw_->tapCount(), 1u); // still absent: nothing to do

    // The id is taken from this call instead of reusing own_, since the process registers anew and
    // may get another one.
    const AudioObjectID own = sim_->addProcess({ ownPID_, "com.quillmarsh.Tandrel", nullptr, false });
    engine_->ensureOwnProcessExcludedIfNeeded();
    EXPECT_EQ(hw_->tapCount(), 2u);
    EXPECT_EQ(hw_->lastTap().processes, std::vector<AudioObjectID> { own });
    EXPECT_TRUE(logs_->contains("Tandrel CoreAudio AudioObjectID detected after initialization"));
    engine_->ensureOwnProcessExcludedIfNeeded();
    EXPECT_EQ(hw_->tapCount(), 2u);
}

// The probe needs no engine: it answers by whether a tap can be created. It leaves the tap
// unmuted, so asking does not silence anything, builds no aggregate device, and releases the tap
// before returning.
TEST_F(CaptureEngineTapTest, PermissionProbeMakesAndDropsAPrivateGlobalTap)
{
    EXPECT_TRUE(AudioCaptureEngine::checkAudioCapturePermission(*hw_, ownPID_));
    const auto tap = hw_->lastTap();
    EXPECT_EQ(tap.name, "TandrelPermissionProbeTap");
    EXPECT_EQ(tap.kind, Kind::globalExcluding);
    EXPECT_EQ(tap.processes, std::vector<AudioObjectID> { own_ });
    EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::unmuted);
    EXPECT_TRUE(tap.isPrivate);
    EXPECT_TRUE(hw_->record().aggregates.empty());
    EXPECT_EQ(sim_->liveTapCount(), 0u);

    // A refused creation is the negative answer; it comes back as false and not as an error.
    sim_->failNext(SimulatedOperation::createProcessTap, kAudioStatusIllegalOperation);
    EXPECT_FALSE(AudioCaptureEngine::checkAudioCapturePermission(*hw_, ownPID_));
}

// 5001 is the player's process id and maps to its audio object. An unregistered pid gives nullopt,
// so callers can tell an absent process from a real object id.
TEST_F(CaptureEngineTapTest, TranslatesPIDsToProcessObjects)
{
    EXPECT_EQ(AudioCaptureEngine::translatePIDToProcessObject(*hw_, 5001), player_);
    EXPECT_EQ(AudioCaptureEngine::translatePIDToProcessObject(*hw_, 4242), std::nullopt);
}

// Destroys the engine in mid-capture with no stop before it, so the destructor has to release
// everything itself. The device cycles at the end would call into a destroyed engine if its IO
// proc were still registered.
TEST_F(CaptureEngineTapTest, DestroyingARunningEngineReleasesItsTap)
{
    startOrFail();
    runCycles(2);
    engine_.reset();
    EXPECT_EQ(sim_->liveTapCount(), 0u);
    EXPECT_EQ(sim_->liveAggregateCount(), 0u);
    EXPECT_EQ(sim_->liveIOProcCount(), 0u);
    sim_->runCycles(speaker_, 2); // nothing left to call
}

} // namespace
} // namespace tandrel
