// Families 16 to 18 of the verification run (Tests 20, 21 and 22): the real transmitter, DSP
// and capture engine streaming to two fake receivers on the loopback, judged by the streaming
// checks.
#include "selftest/VerificationFamilies.h"

#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/CoreAudioMicRecorder.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/DSPProcessor.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "selftest/FakeRAOPServer.h"
#include "selftest/StreamingChecks.h"
#include "selftest/ToneChildProcess.h"
#include "selftest/VerificationContext.h"
#include "transmitter/AirPlayTransmitter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <span>

namespace tandrel {

namespace {

// A title goes into exception lines when a family cannot be set up; the matching message is what
// the final verify call reports, whether the family passed or not.
constexpr const char* kTest20Title = "Cycle complet calibration RAOP loopback";
constexpr const char* kTest20Message = "Cycle complet calibration RAOP loopback G/D : zéro reset 0x90/0xE0 mid-stream, "
                                       "zéro OPTIONS dupliqué, volume restauré et ALAC non-nul continu vérifiés";
constexpr const char* kTest21Title = "Discontinuité > 0,55 s RTSP FLUSH";
constexpr const char* kTest21Message
    = "Discontinuité > 0,55 s déclenche RTSP FLUSH avant 0x90/0xE0 alignés sur RTP-Info, sans FLUSH parasite en flux continu";
constexpr const char* kTest22Title = "Cycle multi-secondes complet";
constexpr const char* kTest22Message = "Cycle multi-secondes complet (~4,8 s) : 0 FLUSH/reset, queue silence calibration "
                                       "sans fuite, boost/restauration (-26 -> -15,6 -> -22,5 dB) et reprise ALAC "
                                       "immédiate vérifiés";

using namespace std::chrono_literals;

// What crosses threads in a streaming family: the start completion (transmitter thread) and the
// capture callbacks (emission and engine threads). Any thread, takes `lock`.
struct StreamRecord {
    std::mutex lock;
    // Set for a failed start as well as a good one; `error` tells the two apart. False means that
    // no completion has arrived.
    bool completed = false;
    std::optional<Error> error;
    // Quanta delivered by the capture that held at least one audible sample, counted before the
    // DSP sees them.
    int nonSilentCount = 0;
    int reconfigCount = 0;

    void complete(const Result<StreamTopologyState>& result)
    {
        std::lock_guard guard(lock);
        completed = true;
        if (!result)
            error = result.error();
    }
    // The member pointer lets one locked accessor serve every field, and the value is returned as
    // a copy. Two calls take the lock twice, so fields that must agree with each other are copied
    // under one guard, as verifyMultiSecondCycle does.
    template <class T> T read(T StreamRecord::*field)
    {
        std::lock_guard guard(lock);
        return this->*field;
    }
};

// A single sample above 1e-6 in magnitude, about -120 dB relative to full scale, makes the quantum
// audible. An empty quantum counts as silent.
bool isNonSilent(std::span<const float> quantum)
{
    return std::any_of(quantum.begin(), quantum.end(), [](float sample) { return std::fabs(sample) > 1e-6f; });
}

// The two receivers, the DSP and the transmitter of one family; the receivers stop and the
// stream ends on every way out.
struct StreamingRig {
    std::unique_ptr<FakeRAOPServer> left;
    std::unique_ptr<FakeRAOPServer> right;
    std::shared_ptr<DSPProcessor> dsp = std::make_shared<DSPProcessor>();
    std::shared_ptr<AirPlayTransmitter> transmitter;
    std::shared_ptr<AudioCaptureEngine> capture;
    std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();

    ~StreamingRig()
    {
        // The order runs from source to sink: capture goes first because its callback feeds the
        // transmitter, and the receivers go last so that the stream ends while they still listen.
        // After finish() these same stops are called a second time.
        if (capture)
            capture->stopCapture();
        if (transmitter)
            transmitter->stopStream();
        stopReceivers();
    }

    void stopReceivers()
    {
        // The pointers are still null when start() gives up before both receivers are bound, and
        // the destructor comes through here then too.
        if (left)
            left->stop();
        if (right)
            right->stop();
    }

    // Receivers, DSP at full volume without delay, a transmitter that drives loopback receivers
    // over RAOP, and the stream started; an error when a receiver cannot bind.
    static Result<std::unique_ptr<StreamingRig>> start(VerificationContext& context, const char* suffix, float volumeDB)
    {
        auto rig = std::make_unique<StreamingRig>();
        FakeRAOPServer::Options options {context.faults.receiverDropsAudio};
        // Both receivers stay in locals until the second has bound. If the right one fails, the
        // left one is released by its own pointer and the rig is dropped empty.
        auto left = FakeRAOPServer::start("L", options);
        if (!left)
            return left.error();
        auto right = FakeRAOPServer::start("R", options);
        if (!right)
            return right.error();
        rig->left = std::move(*left);
        rig->right = std::move(*right);
        rig->dsp->masterVolume.set(1.0f);
        rig->dsp->interSpeakerDelayMs.set(0.0f);
        rig->transmitter = AirPlayTransmitter::create(context.hardware);
        rig->transmitter->forceRemoteRAOPForVerification = true;
        auto leftSpeaker = rig->left->makeSpeaker(std::string("TEST_RAOP_L") + suffix, std::string("Fake Vovi L") + suffix);
        auto rightSpeaker = rig->right->makeSpeaker(std::string("TEST_RAOP_R") + suffix, std::string("Fake Vovi R") + suffix);
        auto semaphore = std::make_shared<DispatchSemaphore>();
        // The completion owns the record and the semaphore jointly with this function, so one that
        // arrives after the wait below has given up still writes to live objects.
        rig->transmitter->startSynchronizedStream(leftSpeaker, rightSpeaker, volumeDB, volumeDB,
            [record = rig->record, semaphore](Result<StreamTopologyState> result) {
                // Recorded before the signal, so whoever sees the semaphore raised also finds the
                // outcome in the record.
                record->complete(result);
                semaphore->signal();
            });
        // A start that does not complete in time shows in the checks (no traffic, not completed).
        pumpMainQueueUntil([&] { return semaphore->waitFor(0ms); }, 4s);
        return rig;
    }

    // Capture aimed at the child: counts non-silent quanta, then DSP, then transmitter.
    Status startCapture(VerificationContext& context, AudioObjectID child)
    {
        // The callbacks must be in place before the capture starts at the end of this method. They
        // hold the record, DSP and transmitter by shared pointer and never refer to the rig
        // itself, so they do not depend on its lifetime.
        capture = AudioCaptureEngine::create(captureEnvironment(context));
        capture->setMuteLocalSpeakersWhenStreaming(true);
        capture->applyRoutingConfiguration(AudioRoutingMode::selectedApps, {child});
        capture->setOnStereoQuantumCaptured(
            [record = record, dsp = dsp, transmitter = transmitter](std::span<const float> quantum) {
                if (isNonSilent(quantum)) {
                    // The guard covers the increment alone. It is released before the DSP and the
                    // transmitter run, so a main thread polling the count does not wait for them.
                    std::lock_guard guard(record->lock);
                    ++record->nonSilentCount;
                }
                transmitter->transmitSplitQuantum(dsp->processStereoQuantum(quantum));
            });
        capture->setOnTapReconfiguredOrAudioResumed([record = record] {
            std::lock_guard guard(record->lock);
            ++record->reconfigCount;
        });
        return capture->startCapture();
    }

    void waitForPreRoll()
    {
        // Waits for the 30th audible quantum, then lets the stream run another 250 ms. A timeout
        // is not reported here: the family goes on and its checks judge what the receivers got.
        pumpMainQueueUntil([&] { return record->read(&StreamRecord::nonSilentCount) > 29; }, 3s);
        pumpMainQueueFor(250ms);
    }

    // Stops capture and stream, then the receivers; the snapshots no longer change.
    std::pair<FakeRAOPServer::Snapshot, FakeRAOPServer::Snapshot> finish()
    {
        if (capture)
            capture->stopCapture();
        // With capture stopped first, no new quantum is produced for a stream that is ending. The
        // 50 ms that follow leave the receivers time to take in the last traffic before they stop
        // too.
        transmitter->stopStream();
        pumpMainQueueFor(50ms);
        stopReceivers();
        return {left->snapshot(), right->snapshot()};
    }
};

// Judges the left side, then the right only when the left passed, so a failing family prints one
// detail line.
template <class Check> bool judgeBothSides(VerificationContext& context,
    const std::pair<FakeRAOPServer::Snapshot, FakeRAOPServer::Snapshot>& snapshots, Check&& check)
{
    // The pairs hold pointers, so the snapshots are not copied on their way to the check.
    for (auto [snapshot, name] : {std::pair {&snapshots.first, "L"}, std::pair {&snapshots.second, "R"}}) {
        auto verdict = check(*snapshot, name);
        if (!verdict.passed) {
            // Written here, before the caller reports its verdict, so that the detail line
            // precedes the FAIL line.
            context.report.detail(verdict.debugLine);
            return false;
        }
    }
    return true;
}

// Tests 20 and 22: the child, the receivers and the stream, capture aimed at the child feeding
// DSP and transmitter, and the pre-roll of audible quanta; none when a step failed (reported).
struct CapturedStream {
    std::unique_ptr<ToneChildProcess> child; // outlives the rig: its tap goes first
    std::unique_ptr<StreamingRig> rig;
};

// Each step that fails reports itself, so callers return on an empty result without a second
// report.
std::optional<CapturedStream> startCapturedStream(
    VerificationContext& context, const char* title, const char* suffix, float volumeDB)
{
    auto child = startVisibleToneChild(context, title);
    if (!child)
        return std::nullopt;
    // On failure the early return destroys `child`, which terminates and reaps the process.
    auto rig = StreamingRig::start(context, suffix, volumeDB);
    if (!rig) {
        context.report.exception(title, rig.error());
        return std::nullopt;
    }
    // A failed capture leaves a running stream and a live child. Both ends are shut down before
    // the report, and the destructors that follow find the child already reaped and signal
    // nothing.
    if (auto started = (*rig)->startCapture(context, child->object); !started) {
        (*rig)->stopReceivers();
        child->process->terminate();
        context.report.exception(title, started.error());
        return std::nullopt;
    }
    (*rig)->waitForPreRoll();
    return CapturedStream {std::move(child->process), std::move(*rig)};
}

} // namespace

// Plays a calibration in fixed time steps while the child's tone streams: raise the volume,
// isolate, play the probe, cancel it, set the new delay, restore the volume, then lift the
// isolation. Delay and volume change while isolation is still on, so the tone comes back with both
// already settled.
void verifyCalibrationCycleOverLoopback(VerificationContext& context)
{
    auto captured = startCapturedStream(context, kTest20Title, "", -23.9f);
    if (!captured)
        return;
    auto& r = *captured->rig;

    // Both sides go from the starting -23.9 dB to -15.6 dB for the probe; the later call brings
    // them back to exactly -23.9 dB.
    r.transmitter->updateHardwareVolumes(-15.6f, -15.6f);
    r.capture->setCalibrationIsolationActive(true);
    pumpMainQueueFor(50ms);
    CalibrationProbeSchedule schedule(true, 0.58f, CalibrationChannelTarget::stereoPair);
    // The completion is empty because this family does not wait for the probe: 550 ms later it
    // cancels, finished or not.
    r.dsp->enqueueCalibrationSignal(schedule.interleavedStereo44k1, [] {});
    pumpMainQueueFor(550ms);
    r.dsp->cancelCalibrationSignal(1.0);
    r.dsp->interSpeakerDelayMs.set(3.2f);
    r.dsp->resetDelayLines();
    r.transmitter->updateHardwareVolumes(-23.9f, -23.9f);
    pumpMainQueueFor(40ms);
    // Taken before the call that lifts isolation, so nothing which that call causes can carry an
    // earlier time.
    double t = wallSecondsNow();
    r.capture->setCalibrationIsolationActive(false);
    pumpMainQueueFor(1480ms);

    auto snapshots = r.finish();
    CalibrationCycleContext cycle {r.record->read(&StreamRecord::error), t};
    // The delay is compared only when both sides passed. It has no detail line, so a delay that is
    // off by more than 0.001 ms fails the family with the verdict alone.
    bool passed = judgeBothSides(context, snapshots,
                      [&](const FakeRAOPServer::Snapshot& s, const char* name) { return checkChannel(s, name, cycle); })
        && std::fabs(r.dsp->interSpeakerDelayMs.get() - 3.2f) <= 0.001f;
    context.report.verify(passed, kTest20Message);
}

// Uses no child and no capture: it synthesises the tone and hands quanta to the DSP and
// transmitter itself, so it alone decides when the flow breaks. Two continuous stretches surround
// one long gap, and a resync falls inside the second.
void verifyDiscontinuityFlush(VerificationContext& context)
{
    auto rig = StreamingRig::start(context, "21", -20.0f);
    if (!rig) {
        context.report.exception(kTest21Title, rig.error());
        return;
    }
    auto& r = **rig;
    // One quantum is 352 stereo frames, interleaved: 352 * 2 = 704 samples.
    std::vector<float> quantum(704);
    double phase = 0;
    // Phase advance per frame of a 1 kHz tone at 44.1 kHz, about 0.1425 rad, or 44.1 frames per
    // period.
    const double step = 2 * std::numbers::pi * 1000.0 / 44100.0;
    // Sends at roughly real-time pace: 352 / 44100 s is 7.98 ms and each quantum is followed by 8
    // ms of pumping. The phase lives outside the lambda, so each call resumes the sine where the
    // last one left it.
    auto sendQuanta = [&](int count) {
        for (int i = 0; i < count; ++i) {
            for (std::size_t frame = 0; frame < 352; ++frame) {
                quantum[2 * frame] = quantum[2 * frame + 1] = static_cast<float>(std::sin(phase) * 0.05);
                phase += step;
                // Keeps the phase within one turn, so its precision does not fall as frames add
                // up.
                if (phase >= 2 * std::numbers::pi)
                    phase -= 2 * std::numbers::pi;
            }
            r.transmitter->transmitSplitQuantum(r.dsp->processStereoQuantum(quantum));
            pumpMainQueueFor(8ms);
        }
    };
    sendQuanta(25);
    // The gap is 650 ms, above the 0.55 s the title names, while the 8 ms between quanta stay far
    // below it. The 25 quanta before it, about 0.2 s, establish the flow that is interrupted.
    pumpMainQueueFor(650ms);
    sendQuanta(40);
    // Called between two stretches of steady sending, with a level other than the starting -20 dB.
    // The 15 quanta after it keep audio flowing past the resync.
    r.transmitter->resyncClockAndRefreshVolumes(-21.5f, -21.5f);
    sendQuanta(15);
    pumpMainQueueFor(60ms);
    r.transmitter->stopStream();
    pumpMainQueueFor(40ms);
    r.stopReceivers();
    std::pair snapshots {r.left->snapshot(), r.right->snapshot()};
    auto error = r.record->read(&StreamRecord::error);
    context.report.verify(judgeBothSides(context, snapshots,
                              [&](const FakeRAOPServer::Snapshot& s, const char* name) {
                                  return checkFlushChannel(s, name, error);
                              }),
        kTest21Message);
}

// Follows the order of verifyCalibrationCycleOverLoopback, but waits for the probe's completion
// and for the schedule's whole capture time before restoring anything. That leaves a stretch after
// the probe in which the receivers should hear nothing.
void verifyMultiSecondCycle(VerificationContext& context)
{
    auto captured = startCapturedStream(context, kTest22Title, "22", -26.0f);
    if (!captured)
        return;
    auto& r = *captured->rig;

    // The microphone runs as in a calibration; its recording is not judged.
    std::shared_ptr<CoreAudioMicRecorder> recorder;
    // Identifiers of the current outputs, given to the microphone choice. Speakers without a
    // device identifier add nothing.
    std::set<std::string> outputUIDs;
    for (const auto& speaker : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*context.hardware))
        if (speaker.coreAudioDeviceUID)
            outputUIDs.insert(*speaker.coreAudioDeviceUID);
    auto microphone = context.microphoneAuthorized()
        ? AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*context.hardware, outputUIDs)
        : std::nullopt;
    if (microphone) {
        recorder = CoreAudioMicRecorder::create(context.hardware, *microphone);
        // The microphone is optional: without permission, without a device or after a failed
        // start, the family continues with no recorder.
        if (!recorder->start())
            recorder.reset();
    }

    r.transmitter->updateHardwareVolumes(-15.6f, -15.6f);
    r.capture->setCalibrationIsolationActive(true);
    pumpMainQueueFor(480ms);
    CalibrationProbeSchedule schedule(true, 0.58f, CalibrationChannelTarget::stereoPair);
    // Read before the probe is queued, so its emission cannot begin earlier than this time.
    double b = wallSecondsNow();
    auto emitted = std::make_shared<DispatchSemaphore>();
    r.dsp->enqueueCalibrationSignal(schedule.interleavedStereo44k1, [emitted] { emitted->signal(); });
    // Polled every 5 ms instead of the default 25, which keeps the steps after emission close to
    // it. A timeout after 1 s does not end the family; the false result goes to the checks.
    bool probeEmitted = pumpMainQueueUntil([&] { return emitted->waitFor(0ms); }, 1s, 5ms);
    // A count of seconds held as a double does not convert implicitly to the clock's integer
    // ticks, hence the cast. The extra 0.1 s lets the schedule run out before the recorder stops.
    pumpMainQueueFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(schedule.totalCaptureDurationSec() + 0.1)));
    if (recorder)
        (void)recorder->stop();

    r.dsp->cancelCalibrationSignal(1.0);
    r.dsp->interSpeakerDelayMs.set(4.5f);
    r.dsp->resetDelayLines();
    // The restored level differs from the starting -26 dB, so going back to the old volume cannot
    // pass for applying the new one.
    r.transmitter->updateHardwareVolumes(-22.5f, -22.5f);
    pumpMainQueueFor(50ms);
    double c = wallSecondsNow();
    r.capture->setCalibrationIsolationActive(false);
    pumpMainQueueFor(1450ms);

    auto snapshots = r.finish();
    LongCycleContext cycle;
    {
        // One guard for all four fields gives a consistent set. The count is read after the
        // capture has stopped, so it covers the whole run and not just the pre-roll.
        std::lock_guard guard(r.record->lock);
        cycle.startCompleted = r.record->completed;
        cycle.startError = r.record->error;
        cycle.nonSilentPreCount = r.record->nonSilentCount;
        cycle.reconfigCount = r.record->reconfigCount;
    }
    cycle.probeEmitted = probeEmitted;
    cycle.probeStart = b;
    cycle.isolationEnd = c;
    // Measured from `probeStart`: the lengths of the schedule's phases are added up, so the offset
    // follows the schedule when its durations change.
    cycle.quietTailOffsetSec = schedule.warmupDurationSec + schedule.chirpDurationSec + schedule.separationSec
        + schedule.emitPostSilenceSec + 0.18;
    bool passed = judgeBothSides(context, snapshots,
                      [&](const FakeRAOPServer::Snapshot& s, const char* name) { return checkLongChannel(s, name, cycle); })
        && std::fabs(r.dsp->interSpeakerDelayMs.get() - 4.5f) <= 0.001f;
    context.report.verify(passed, kTest22Message);
}

} // namespace tandrel
