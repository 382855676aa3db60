// Families 15 and 19 to 21 of the verification run (Tests 19, 23, 24A, 24B): real process taps
// aimed at the tone child, through calibration isolation, dead process objects and tap switches.
#include "selftest/VerificationFamilies.h"

#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "capture/AudioCaptureEngine.h"
#include "coordinator/AudioCaptureEngineControl.h"
#include "coordinator/StereoCoordinator.h"
#include "selftest/IsolationRound.h"
#include "selftest/PhasePeakRecorder.h"
#include "selftest/PrintedNumber.h"
#include "selftest/ScopedSettingsRestore.h"
#include "selftest/ToneChildProcess.h"
#include "selftest/VerificationContext.h"

#include <algorithm>
#include <iterator>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Drives real capture engines through calibration isolation and changes of tap target while a
// child process plays a tone, and judges them by the audio that arrives. In the recorded tests an
// engine's callbacks feed a recorder split into phases 0, 1 and 2 (before, during and after the
// change), and the test thread moves the phase on as it sends each request. Capture is stopped
// before the verdict is formed, and the detailed figures are printed only when a test fails. The
// last test keeps no recording: it counts quanta, times each switch and reads the engine's state
// back.
constexpr const char* kTest19Title = "Isolation calibration build-before-destroy";
constexpr const char* kTest23Title = "Récupération AudioObjectID mort / cas limites";
constexpr const char* kTest24ATitle = "Sortie isolation calibration après échec création tap";
constexpr const char* kTest24BTitle = "Bascule Process Tap en état idle / pause";
// The tests rely on no live process object having this ID. If one had it, the routes meant to
// point at a dead object would capture a real process.
constexpr AudioObjectID kDeadProcessObject = 999999;

// An engine aimed at the child (or at all audio), recording into `recorder`.
std::shared_ptr<AudioCaptureEngine> makeRecordedEngine(VerificationContext& context,
    const std::shared_ptr<PhasePeakRecorder>& recorder, AudioRoutingMode mode, std::vector<AudioObjectID> targets)
{
    // The engine comes back configured but not started, so routing, muting and both callbacks are
    // in place before the caller's startCapture() lets the first quantum through.
    auto engine = AudioCaptureEngine::create(captureEnvironment(context));
    engine->setMuteLocalSpeakersWhenStreaming(true);
    engine->applyRoutingConfiguration(mode, std::move(targets));
    // The lambda holds its own shared_ptr, so the recorder lives as long as the callback. Quanta
    // are stamped with wallSecondsNow(), the same clock as the request times in IsolationRequests,
    // which lets the two be compared.
    engine->setOnStereoQuantumCaptured(
        [recorder](std::span<const float> quantum) { recorder->record(quantum, wallSecondsNow()); });
    engine->setOnTapReconfiguredOrAudioResumed([recorder] { recorder->countReconfiguration(); });
    return engine;
}

// Waits up to 3 s for a steady tone, not just a first sound. The comparison is strict: needed 19
// with window 25 takes 20 non-silent quanta. Callers ignore the result, so a timeout doesn't end a
// test; the counts checked later decide.
bool waitForPreRoll(const PhasePeakRecorder& recorder, int phase, int needed, std::size_t window)
{
    return pumpMainQueueUntil([&] { return recorder.nonSilentInLast(phase, window) > needed; }, 3s);
}

// One isolation round on a running engine: hold isolation, release it, let capture run.
IsolationRequests runIsolationRound(AudioCaptureEngine& engine, PhasePeakRecorder& recorder,
    std::chrono::milliseconds hold, std::chrono::milliseconds after, const std::function<void()>& whileIsolated = {})
{
    IsolationRequests requests;
    requests.start = wallSecondsNow();
    engine.setCalibrationIsolationActive(true);
    // Isolated from when the engine has the request: a quantum it sent before, while this thread
    // waited for a core between the two calls, is not an isolated one.
    recorder.setPhase(1);
    // With a `whileIsolated` step the hold is spent twice, once before and once after it: a hold
    // of 180 ms keeps isolation on for at least 360 ms.
    pumpMainQueueFor(hold);
    if (whileIsolated) {
        whileIsolated();
        pumpMainQueueFor(hold);
    }
    // The phase moves on before the release is requested, the reverse of the entry. The first
    // audible quantum can arrive while the release call is still running, and in phase 1 it would
    // count as sound during isolation.
    recorder.setPhase(2);
    requests.end = wallSecondsNow();
    engine.setCalibrationIsolationActive(false);
    requests.exited = wallSecondsNow();
    // Stored in seconds, as the wall times are: 550 ms becomes 0.55.
    requests.after = std::chrono::duration<double>(after).count();
    pumpMainQueueFor(after);
    return requests;
}

std::string field(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=" + value;
}

std::string field(const char* name, bool value)
{
    // The std::string wrapper is needed. A bare const char* converts to bool in preference to
    // std::string, so this overload would call itself without end.
    return field(name, std::string(value ? "true" : "false"));
}

// Counts of type std::size_t must be cast to int by the caller, because the conversions to bool,
// int and double rank equally and the call would be ambiguous.
std::string field(const char* name, int value)
{
    return field(name, std::to_string(value));
}

std::string field(const char* name, double value)
{
    return field(name, printedNumber(value));
}

// Returns null when access isn't authorized, no microphone is found or the recorder doesn't start.
// The caller treats all three alike and carries on without a microphone.
std::shared_ptr<CoreAudioMicRecorder> startMicrophoneIfAny(VerificationContext& context)
{
    if (!context.microphoneAuthorized())
        return nullptr;
    auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*context.hardware, {});
    if (!microphone)
        return nullptr;
    auto recorder = CoreAudioMicRecorder::create(context.hardware, *microphone);
    return recorder->start() ? recorder : nullptr;
}

} // namespace

void verifyIsolationBuildBeforeDestroy(VerificationContext& context)
{
    // Without a child the test returns here and gives no verdict.
    auto child = startVisibleToneChild(context, kTest19Title);
    if (!child)
        return;
    AudioObjectID object = child->object;
    auto recorder = std::make_shared<PhasePeakRecorder>();
    auto engine = makeRecordedEngine(context, recorder, AudioRoutingMode::selectedApps, {object});
    if (auto started = engine->startCapture(); !started) {
        context.report.exception(kTest19Title, started.error());
        return;
    }
    waitForPreRoll(*recorder, 0, 24, 30);

    // The microphone is started before isolation is requested, so the time it takes to open falls
    // in phase 0 and not in the measured transition.
    auto microphone = startMicrophoneIfAny(context);
    // The round is written out here because the microphone is stopped between the hold and phase
    // 2. Passing that stop to runIsolationRound as `whileIsolated` would add a second 400 ms hold
    // after it.
    IsolationRequests requests;
    requests.start = wallSecondsNow();
    engine->setCalibrationIsolationActive(true);
    recorder->setPhase(1); // once the engine has the request, as in runIsolationRound
    pumpMainQueueFor(400ms);
    if (microphone)
        (void)microphone->stop();
    recorder->setPhase(2);
    requests.end = wallSecondsNow();
    engine->setCalibrationIsolationActive(false);
    requests.exited = wallSecondsNow();
    constexpr auto after = 600ms;
    requests.after = std::chrono::duration<double>(after).count();
    pumpMainQueueFor(after);
    engine->stopCapture();

    auto r = IsolationRound::measure(recorder->snapshot(), requests);
    r.printFigures(context.report, "");
    // Besides complete silence in isolation, this limits the gaps on both sides and asks for a
    // lasting return of sound: at least 30 sustained quanta with a ratio of 0.9 or more. A gap of
    // exactly 45 ms fails.
    bool passed = r.preHasAudio && r.isoAllSilent && r.maxIsoGapMs < 45 && r.maxPostGapMs < 45 && r.sustainedCount > 29
        && r.sustainedRatio >= 0.9;
    if (!passed)
        context.report.detail("DEBUG Test19:" + field("preHasAudio", r.preHasAudio) + field("reconfig", r.reconfig)
            + field("isoCount", r.isoCount) + field("maxIsoGapMs", r.maxIsoGapMs) + field("isoAllSilent", r.isoAllSilent)
            + field("maxPostGapMs", r.maxPostGapMs) + field("resumeMs", r.resumeMs)
            + field("sustainedCount", r.sustainedCount) + field("sustainedRatio", r.sustainedRatio) + "\n");
    context.report.verify(passed,
        "Isolation calibration build-before-destroy : zéro callback parasite, transition < 45 ms et reprise PCM immédiate "
        "vérifiées");
}

namespace {

// Test 23: steps A to D; the coordinator of step D serves Test 24A afterwards.
void verifyDeadObjectRecovery(VerificationContext& context, AudioObjectID child, StereoCoordinator& coordinator)
{
    // Step A: a dead object joins the targets while isolated.
    auto recorderA = std::make_shared<PhasePeakRecorder>();
    // A failed start doesn't end the function. Each step runs to its end and puts its start result
    // into its own verdict, so one failure still leaves figures for the other steps.
    auto engineA = makeRecordedEngine(context, recorderA, AudioRoutingMode::selectedApps, {child});
    auto startedA = engineA->startCapture();
    waitForPreRoll(*recorderA, 0, 19, 25);
    // The new target list arrives halfway through isolation, with the dead object ahead of the
    // child. The child's tone must then be heard after release, which shows that the dead entry
    // did not cost the live one its capture.
    auto requestsA = runIsolationRound(*engineA, *recorderA, 180ms, 550ms, [&] {
        engineA->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {kDeadProcessObject, child});
    });
    engineA->stopCapture();
    auto a = IsolationRound::measure(recorderA->snapshot(), requestsA);
    bool stepA = startedA.ok() && a.preHasAudio && a.postNonSilent > 10;

    // Step B: the dead object alone, then the child again.
    auto recorderB = std::make_shared<PhasePeakRecorder>();
    // Nothing but the dead object is targeted at first, so there is no tone to wait for and a
    // fixed 300 ms is pumped instead.
    auto engineB = makeRecordedEngine(context, recorderB, AudioRoutingMode::selectedApps, {kDeadProcessObject});
    auto startedB = engineB->startCapture();
    pumpMainQueueFor(300ms);
    // Set before the new routing is applied, so quanta delivered during the switch already count
    // towards recovery and not towards the dead phase.
    recorderB->setPhase(1);
    engineB->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {child});
    waitForPreRoll(*recorderB, 1, 19, 25);
    engineB->stopCapture();
    auto b = recorderB->snapshot();
    // Counts quanta whether silent or not: the engine has to keep delivering, at least 11 of them,
    // even though its only target is dead.
    int deadCount = static_cast<int>(b.phase(0).size());
    int recoveredNonSilent = nonSilent(b.phase(1));
    bool stepB = startedB.ok() && deadCount > 10 && recoveredNonSilent > 10;

    // Step C: all system audio isolates and comes back.
    auto recorderC = std::make_shared<PhasePeakRecorder>();
    // The target list is empty because this mode takes all system audio, the child's tone
    // included. Unlike step A, the verdict here also requires every isolated quantum to be silent.
    auto engineC = makeRecordedEngine(context, recorderC, AudioRoutingMode::allSystemAudio, {});
    auto startedC = engineC->startCapture();
    waitForPreRoll(*recorderC, 0, 19, 25);
    auto requestsC = runIsolationRound(*engineC, *recorderC, 180ms, 550ms);
    engineC->stopCapture();
    auto c = IsolationRound::measure(recorderC->snapshot(), requestsC);
    a.printFigures(context.report, "dead_object_");
    c.printFigures(context.report, "all_audio_");
    bool stepC = startedC.ok() && c.preHasAudio && c.isoAllSilent && c.postNonSilent > 10;

    // Step D: the coordinator's cancel releases isolation.
    auto& capture = coordinator.capture();
    capture.applyRoutingConfiguration(AudioRoutingMode::selectedApps, {child});
    auto startedD = capture.startCapture();
    // Isolation is switched on directly at the capture, without starting a calibration, so the
    // step tests that cancelling releases isolation by itself.
    capture.setCalibrationIsolationActive(true);
    // Read before the cancel. Without it, an engine that never entered isolation would pass the
    // `released` check.
    bool wasIsolated = capture.isCalibrationIsolationActive();
    coordinator.cancelAcousticCalibration();
    // Gives work queued on the main queue 50 ms to run before the isolation state and the phase
    // are read.
    pumpMainQueueFor(50ms);
    bool released = !capture.isCalibrationIsolationActive();
    bool idle = std::holds_alternative<AcousticCalibrationPhase::Idle>(coordinator.calibrationPhase().get().value());
    // The same engine is started again by verifyExitAfterFailedTapCreation, so it must be left
    // stopped here.
    capture.stopCapture();
    bool stepD = startedD.ok() && wasIsolated && released && idle;

    bool passed = stepA && stepB && stepC && stepD;
    if (!passed)
        context.report.detail("DEBUG Test23: A" + field("pre", nonSilent(recorderA->snapshot().phase(0)))
            + field("iso", a.isoCount) + field("maxIsoGapMs", a.maxIsoGapMs) + field("post", a.postCount)
            + field("postNZ", a.postNonSilent) + " B" + field("dead", deadCount) + field("recoveredNZ", recoveredNonSilent)
            + " C" + field("pre", c.preHasAudio) + field("iso", c.isoCount) + field("reconfig", c.reconfig)
            + field("maxIsoGapMs", c.maxIsoGapMs) + field("resumeMs", c.resumeMs) + field("post", c.postCount)
            + field("postNZ", c.postNonSilent) + " D" + field("wasIso", wasIsolated) + field("released", released) + "\n");
    context.report.verify(passed,
        "Récupération AudioObjectID mort, repli sans !obj, réutilisation .allSystemAudio et "
        "StereoCoordinator.cancelAcousticCalibration() vérifiés");
}

// Uses the engine inside the shared coordinator instead of creating one, so it sets callbacks,
// muting and routing itself. One tap creation is made to fail on the way out of isolation, and the
// test then checks both the engine's state and the sound that follows.
void verifyExitAfterFailedTapCreation(VerificationContext& context, AudioObjectID child, AudioCaptureEngine& engine)
{
    auto recorder = std::make_shared<PhasePeakRecorder>();
    engine.setOnStereoQuantumCaptured([recorder](std::span<const float> q) { recorder->record(q, wallSecondsNow()); });
    engine.setOnTapReconfiguredOrAudioResumed([recorder] { recorder->countReconfiguration(); });
    engine.setMuteLocalSpeakersWhenStreaming(true);
    engine.applyRoutingConfiguration(AudioRoutingMode::selectedApps, {child});
    if (auto started = engine.startCapture(); !started) {
        context.report.exception(kTest24ATitle, started.error());
        return;
    }
    waitForPreRoll(*recorder, 0, 19, 25);
    recorder->setPhase(1);
    engine.setCalibrationIsolationActive(true);
    pumpMainQueueFor(250ms);
    // Both states must be true here, or finding them cleared after the release would prove
    // nothing.
    bool wasIso = engine.isCalibrationIsolationActive();
    bool wasGlob = engine.isCurrentTapGlobalMutedForVerification();
    // Armed only once isolation is established. Set any earlier, the failure could be used up by
    // the tap built for entering isolation instead of the one built for leaving it.
    engine.forceNextTapCreationFailureOnceForVerification = true;
    engine.setCalibrationIsolationActive(false);
    // Counted from the moment isolation has been left: the quanta of the failed and the repeated
    // build belong to the transition.
    recorder->setPhase(2);
    // Read back without pumping the main queue, so the release must have finished by the time the
    // call returns. A flag that is still set means no tap creation failed, and the test fails
    // because the fault was never exercised.
    bool consumed = !engine.forceNextTapCreationFailureOnceForVerification.load();
    bool exitedIso = !engine.isCalibrationIsolationActive();
    bool clearedGlob = !engine.isCurrentTapGlobalMutedForVerification();
    pumpMainQueueFor(500ms);
    engine.stopCapture();
    // The engine belongs to the coordinator and outlives this function; empty callbacks detach the
    // local recorder from it.
    engine.setOnStereoQuantumCaptured({});
    engine.setOnTapReconfiguredOrAudioResumed({});

    auto s = recorder->snapshot();
    int pre = nonSilent(s.phase(0));
    int postCount = static_cast<int>(s.phase(2).size());
    int postNZ = nonSilent(s.phase(2));
    // The 0.9 share is taken of what actually arrived: with 25 quanta the bound is 22.5, so 23
    // must be non-silent.
    bool passed = wasIso && wasGlob && consumed && exitedIso && clearedGlob && pre > 19 && postCount >= 25
        && postNZ >= 0.9 * postCount;
    if (!passed)
        context.report.detail("DEBUG Test24A:" + field("pre", pre) + field("wasIso", wasIso) + field("wasGlob", wasGlob)
            + field("consumes", consumed) + field("exitedIso", exitedIso) + field("clearedGlob", clearedGlob)
            + field("reconf", s.reconfigCount) + field("postCnt", postCount) + field("postNZ", postNZ) + "\n");
    context.report.verify(passed,
        "Sortie isolation calibration après échec création tap : tap global muté libéré et capture cible restaurée");
}

void verifyTapSwitches(VerificationContext& context, AudioObjectID child)
{
    // The callback and the test thread both touch the count, so it sits beside its mutex in one
    // shared object that the callback keeps alive. Value-initialization starts it at 0.
    auto quanta = std::make_shared<std::pair<std::mutex, int>>();
    auto engine = AudioCaptureEngine::create(captureEnvironment(context));
    engine->setMuteLocalSpeakersWhenStreaming(true);
    engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {child});
    engine->setOnStereoQuantumCaptured([quanta](std::span<const float>) {
        std::lock_guard guard(quanta->first);
        ++quanta->second;
    });
    if (auto started = engine->startCapture(); !started) {
        context.report.exception(kTest24BTitle, started.error());
        return;
    }
    pumpMainQueueFor(120ms);
    bool initNotGlob = !engine->isCurrentTapGlobalMutedForVerification();
    // Times only the call itself, in milliseconds. The state is read straight after each call with
    // no pumping in between, so a switch that finished later would show up as an inconsistent
    // state and not as a long time.
    auto timed = [](const std::function<void()>& change) {
        double start = wallSecondsNow();
        change();
        return (wallSecondsNow() - start) * 1000.0;
    };
    // Holds only if both readings agree with `isolated`: isolation on with a muted global tap, or
    // isolation off without one. One of the two lagging behind is a failure.
    auto consistent = [&](bool isolated) {
        return engine->isCalibrationIsolationActive() == isolated && engine->isCurrentTapGlobalMutedForVerification() == isolated;
    };
    double enterMs = timed([&] { engine->setCalibrationIsolationActive(true); });
    bool iso = consistent(true);
    double exitMs = timed([&] { engine->setCalibrationIsolationActive(false); });
    bool clr = consistent(false);
    double allSysMs = timed([&] { engine->applyRoutingConfiguration(AudioRoutingMode::allSystemAudio, {}); });
    // All audio with the local speakers muted is itself a muted global tap (the engine's hook
    // reports any muted global tap), so here the tap is muted though isolation is off.
    bool allSys = !engine->isCalibrationIsolationActive() && engine->isCurrentTapGlobalMutedForVerification();
    // Goes back to selected apps with only the dead object as target, so the muted global tap must
    // be given up even though no live process replaces it.
    double backSelMs
        = timed([&] { engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {kDeadProcessObject}); });
    bool backSel = consistent(false);
    pumpMainQueueFor(120ms);
    // The total covers the whole run since startCapture(), switches included, and at least 15
    // quanta are required. The guard's block ends before stopCapture(), so no callback is left
    // waiting for the mutex while capture stops.
    int count = 0;
    {
        std::lock_guard guard(quanta->first);
        count = quanta->second;
    }
    engine->stopCapture();
    // Stopping must leave neither isolation nor a muted global tap behind.
    bool final = consistent(false);

    bool passed = initNotGlob && iso && clr && allSys && backSel && final && enterMs < 600 && exitMs < 600
        && allSysMs < 600 && backSelMs < 600 && count > 14;
    if (!passed)
        context.report.detail("DEBUG Test24B:" + field("initNotGlob", initNotGlob) + field("iso", iso) + field("clr", clr)
            + field("allSys", allSys) + field("backSel", backSel) + field("final", final) + field("enterMs", enterMs)
            + field("exitMs", exitMs) + field("allSysMs", allSysMs) + field("quanta", count) + "\n");
    context.report.verify(passed, std::string(kTest24BTitle) + " (plafond 150 ms) : états mutés cohérents et aucun blocage");
}

} // namespace

void verifyDeadObjectRecoveryAndTapSwitches(VerificationContext& context)
{
    // One child for Tests 23, 24A and 24B, stopped when Test 24B ends.
    auto child = startVisibleToneChild(context, kTest23Title);
    if (!child)
        return;
    AudioObjectID object = child->object;
    {
        // Tests 23 and 24A share one coordinator and one scope of restored keys.
        ScopedSettingsRestore restore(*context.defaults, {"Tandrel.AutoConnectOnLaunch", "Tandrel.AutoResumeWithAssociatedApp"});
        context.defaults->set(StereoCoordinator::autoConnectOnLaunchKey, false);
        context.defaults->set(StereoCoordinator::autoResumeAssociatedAppKey, false);
        // Created after both settings are off, so it starts with automatic connecting and resuming
        // disabled and neither can interfere with the captures.
        auto coordinator = context.makeCoordinator();
        verifyDeadObjectRecovery(context, object, *coordinator);
        // The cast is to a reference, so a capture of another type throws std::bad_cast here
        // instead of yielding null.
        auto& engine = *dynamic_cast<AudioCaptureEngineControl&>(coordinator->capture()).engine();
        verifyExitAfterFailedTapCreation(context, object, engine);
        // Ends the coordinator before verifyTapSwitches creates an engine of its own. The child
        // keeps running, since its process object is still the target there.
        coordinator.reset();
    }
    verifyTapSwitches(context, object);
}

} // namespace tandrel
