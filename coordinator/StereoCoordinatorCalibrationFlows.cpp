// The stereo calibration flow and the single-speaker latency flow.
#include "coordinator/StereoCoordinator.h"

#include "calibration/CalibrationProbeSchedule.h"
#include "capture/DSPProcessor.h"
#include "coordinator/AcousticMeasurement.h"
#include "coordinator/FixedText.h"
#include "coordinator/MicrophoneResolver.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/permissions/MicrophonePermission.h"

#include <array>
#include <cmath>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Measures how long sound takes from each speaker to the microphone, as coroutines on the main
// flow. Both flows check the microphone, capture the opening state, connect, prepare the audio,
// then record and analyse up to two probe passes, the second one louder. The stereo flow can also
// set the inter-speaker delay, or hand its run to the single-speaker flow when just one side is
// connected. A shared CalibrationRun carries the token, recorder and saved state, and each way out
// must release it through endCalibration or endCalibrationRoad.
constexpr std::array kPassLevels = {0.58f, 0.80f};
constexpr auto kRecorderLeadIn = 70ms;
constexpr auto kRetryPause = 180ms;
constexpr auto kJoinConnectingLimit = 4500ms;
constexpr auto kTemporaryStreamLimit = 6500ms;
// Extra listening time added to the last wait of a pass, so that the end of the probe is not cut
// off.
constexpr double kListeningMarginSec = 0.08;
constexpr const char* kFirstFailureText = "Acoustic signal too weak.";
constexpr const char* kStalledText = "The audio stalled during the measurement.";

// Listening waits are cut to whole nanoseconds.
std::chrono::nanoseconds listeningDuration(double seconds)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

} // namespace

// Checks permission, asking for it if it is undecided, and picks the microphone. On false the
// reason has already been published, or the run was cancelled; nothing has been captured yet, so
// the caller only releases its handles.
MainFlow<bool> StereoCoordinator::openCalibration(std::shared_ptr<CalibrationRun> run, std::string refusedMessage)
{
    const auto fail = [this](std::string message, bool needsMicPermission) {
        isMeasuringLatencyOnly_.set(false);
        calibrationPhase_.set(AcousticCalibrationPhase::failed(std::move(message), needsMicPermission));
    };
    switch (microphonePermission_->authorizationStatus()) {
    case MicrophoneAuthorizationStatus::denied:
    case MicrophoneAuthorizationStatus::restricted:
        fail("Microphone access blocked in System Settings.", true);
        co_return false;
    case MicrophoneAuthorizationStatus::notDetermined: {
        calibrationPhase_.set(AcousticCalibrationPhase::requestingPermission());
        auto answer = awaitAnswer<bool>(*run->token,
            [permission = microphonePermission_](auto reply) { permission->requestAccess(std::move(reply)); });
        // The user may take any time to answer, and a cancel can come meanwhile. It is checked
        // first so that a late refusal does not put a failure over the cancelled state.
        const auto granted = co_await answer;
        if (run->isCancelled())
            co_return false;
        // A missing answer counts as a refusal.
        if (!granted.value_or(false)) {
            fail(std::move(refusedMessage), true);
            co_return false;
        }
        break;
    }
    case MicrophoneAuthorizationStatus::authorized:
        break;
    }
    std::optional<PhysicalMicrophoneDevice> microphone;
    // If either collaborator is absent the microphone stays empty and the run fails with the same
    // message as a Mac without one.
    if (microphones_ && acousticMeasurement_)
        microphone = microphones_->resolvePreferredPhysicalMicrophone(assignedCoreAudioDeviceUIDs());
    if (!microphone) {
        fail("No microphone available on this Mac.", false);
        co_return false;
    }
    run->microphone = std::move(*microphone);
    co_return true;
}

// Gives no verdict on the connection: both flows check the streaming and side flags again
// afterwards. A stream that is already up and not connecting passes straight through.
MainFlow<> StereoCoordinator::connectForCalibration(
    std::shared_ptr<CalibrationRun> run, std::function<bool()> speakersConnected)
{
    if (!run->wasStreamingBefore) {
        calibrationPhase_.set(AcousticCalibrationPhase::connectingSpeakers());
        // Set before the start, so that cleanup takes the stream down even if the run is cancelled
        // while connecting.
        run->startedTemporaryStream = true;
        startStreaming(true);
        // Ends too when the start gave up.
        auto wait = pollCalibrationWait(run->token, kTemporaryStreamLimit, true, [this, speakersConnected] {
            return (isStreaming_.get() && speakersConnected()) || (!isStreaming_.get() && !isConnecting_.get());
        });
        co_await std::move(wait);
    } else if (isConnecting_.get()) {
        calibrationPhase_.set(AcousticCalibrationPhase::connectingSpeakers());
        auto wait = pollCalibrationWait(run->token, kJoinConnectingLimit, false, [this] { return !isConnecting_.get(); });
        co_await std::move(wait);
    }
}

// Records one probe pass. An empty result means the pass was cancelled or the recorder would not
// open, and the run must end; an error inside the result means the recording is unusable, and
// another pass may be tried.
MainFlow<std::optional<Result<CoreAudioMicRecorder::Recording>>> StereoCoordinator::recordCalibrationPass(
    std::shared_ptr<CalibrationRun> run, std::vector<float> probe, std::vector<ListeningWait> waits)
{
    auto& token = *run->token;
    // The DSP lays the probe into the stream quantum by quantum: a stall re-anchors the pair
    // between two of them and moves what follows by its length, which the analysis would take for
    // a delay. Read before the probe's first frame can go out, so that a stall still under way
    // counts too.
    const std::uint64_t anchorsBefore = transmitter_->anchorChanges();
    // The recorder is kept in two places: the run uses its own pointer to recognise it, while
    // activeMicRecorder_ lets cancelAcousticCalibration stop it from outside.
    run->recorder = acousticMeasurement_->makeRecorder(run->microphone);
    activeMicRecorder_ = run->recorder;
    if (auto started = run->recorder->start(); !started) {
        calibrationPhase_.set(AcousticCalibrationPhase::failed(
            "Could not open " + run->microphone.name + ": " + started.error().message, false));
        co_return std::nullopt;
    }
    // The recorder gets 70 ms of lead-in before the probe is queued, so the first frames are not
    // missed.
    co_await sleep(token, kRecorderLeadIn);
    if (token.isCancelled())
        co_return std::nullopt;
    // Runs on the DSP's emission thread: touches only the recorder, which it must not keep alive.
    dsp_->enqueueCalibrationSignal(std::move(probe), [recorder = std::weak_ptr(run->recorder)] {
        if (auto alive = recorder.lock())
            alive->markScheduleEmissionStart();
    });
    // The waits follow the probe in real time and move the phase from one speaker to the next.
    // Leaving here on a cancel keeps the recorder running until the cancel or cleanup stops it.
    for (const auto& wait : waits) {
        calibrationPhase_.set(wait.phase);
        co_await sleep(token, wait.duration);
        if (token.isCancelled())
            co_return std::nullopt;
    }
    // An odd count means a stall was already under way, and a changed one means a stall came
    // during the pass. So 4 then 4 is usable, while 4 then 6, or 5 then 5, is not.
    const bool stalled = anchorsBefore % 2 != 0 || transmitter_->anchorChanges() != anchorsBefore;
    if (!stalled)
        calibrationPhase_.set(AcousticCalibrationPhase::analyzing());
    // Stopped even after a stall, since the next pass opens a recorder of its own.
    auto recording = run->recorder->stop();
    if (activeMicRecorder_ == run->recorder)
        activeMicRecorder_.reset();
    if (stalled)
        co_return Result<CoreAudioMicRecorder::Recording>(Error {"StereoCoordinator", 0, kStalledText});
    co_return std::move(recording);
}

// Tries the probe at 0.58 and, if that gives no analysis, once more at 0.80. There are three
// outcomes: ended means the run has already been cleaned up and the caller must just return; an
// analysis means success; neither means both passes failed, and the caller still has to clean up
// and report lastFailureMessage.
template <class Analysis>
MainFlow<StereoCoordinator::PassesOutcome<Analysis>> StereoCoordinator::runCalibrationPasses(
    std::shared_ptr<CalibrationRun> run, CalibrationChannelTarget target,
    std::function<std::vector<ListeningWait>(const CalibrationProbeSchedule&)> waitsFor,
    std::function<Result<Analysis>(const CoreAudioMicRecorder::Recording&, const CalibrationProbeSchedule&)> analyse,
    std::function<void(const std::string&)> onFirstFailure)
{
    auto& token = *run->token;
    PassesOutcome<Analysis> outcome {std::nullopt, kFirstFailureText, false};
    const auto end = [&] {
        endCalibration(*run);
        outcome.ended = true;
        return outcome;
    };
    for (std::size_t attempt = 0; attempt < kPassLevels.size(); ++attempt) {
        if (token.isCancelled())
            co_return end();
        CalibrationProbeSchedule schedule(run->involvesAirPlay, kPassLevels[attempt], target);
        // The samples are moved out of the schedule, while the waits are built from its durations
        // alone, so the order in which the arguments are evaluated does not matter.
        auto pass = recordCalibrationPass(run, std::move(schedule.interleavedStereo44k1), waitsFor(schedule));
        auto recorded = co_await std::move(pass);
        if (!recorded)
            co_return end(); // cancelled, or the recorder failed and said so
        if (*recorded) {
            // The analysis runs off the main flow, so it owns its copies of the callback,
            // recording and schedule and touches no coordinator state.
            auto worker = runOnWorker(token, [analyse, recording = std::move(recorded->value()), schedule] {
                return analyse(recording, schedule);
            });
            auto analysis = co_await worker;
            if (token.isCancelled() || !analysis)
                co_return end(); // the result, if any, is dropped
            if (*analysis) {
                outcome.analysis = std::move(analysis->value());
                co_return outcome;
            }
            outcome.lastFailureMessage = analysis->error().message;
        } else {
            outcome.lastFailureMessage = recorded->error().message; // never analysed
        }
        // Only the first failure is announced and followed by a pause. A cancel during the pause
        // is caught at the top of the loop, before another probe is made.
        if (attempt == 0) {
            onFirstFailure(outcome.lastFailureMessage);
            co_await sleep(token, kRetryPause);
        }
    }
    co_return outcome;
}

// With applyInterSpeakerDelay false the two arrivals are measured and stored, but the delay in use
// stays as it is.
MainFlow<> StereoCoordinator::runAcousticCalibrationFlow(
    std::shared_ptr<CalibrationRun> run, AirPlaySpeaker leftSpk, AirPlaySpeaker rightSpk, bool applyInterSpeakerDelay)
{
    auto& token = *run->token;
    auto opening = openCalibration(run, "Allow microphone access to sync speakers.");
    if (!co_await std::move(opening)) {
        // The opening state has not been captured at this point, so there is no audio to restore,
        // only handles to release.
        endCalibrationRoad(*run);
        co_return;
    }
    captureCalibrationOpening(*run);
    // One AirPlay speaker is enough to choose the longer settling time for the pair.
    run->involvesAirPlay = leftSpk.transportKind == SpeakerTransportKind::airPlay
        || rightSpk.transportKind == SpeakerTransportKind::airPlay;

    auto connection = connectForCalibration(
        run, [this] { return transmitter_->isLeftConnected() && transmitter_->isRightConnected(); });
    co_await std::move(connection);
    if (token.isCancelled()) {
        endCalibration(*run);
        co_return;
    }
    const bool leftConnected = transmitter_->isLeftConnected();
    const bool rightConnected = transmitter_->isRightConnected();
    // A plain latency measurement is still useful with one side up. The single flow takes over
    // this run with its captured state and ends it, so nothing may be released here afterwards. A
    // full calibration needs both sides and fails below.
    if (!applyInterSpeakerDelay && isStreaming_.get() && leftConnected != rightConnected) {
        auto single = runSingleSpeakerLatencyFlow(run, leftConnected ? leftSpk : rightSpk, leftConnected, true);
        co_await std::move(single);
        co_return;
    }
    if (!isStreaming_.get() || !leftConnected || !rightConnected) {
        calibrationPhase_.set(AcousticCalibrationPhase::failed("Both speakers must be powered on and connected.", false));
        endCalibration(*run);
        co_return;
    }

    calibrationPhase_.set(AcousticCalibrationPhase::preparingStream());
    run->bannerText = applyInterSpeakerDelay ? "Syncing speakers…" : "Measuring latency…";
    statusBanner_.set(run->bannerText);
    auto preparation = prepareAudioForCalibration(run->token, run->wasStreamingBefore, run->involvesAirPlay,
        run->origMuted, run->origMasterVol, CalibrationChannelTarget::stereoPair);
    // A cancel during preparation is not checked here; the first turn of the pass loop sees it and
    // ends the run, with this flag already set for the volume restore.
    run->didRaiseHardwareVolume = co_await std::move(preparation);

    // Copied out here so that the analysis on the worker does not have to read the run.
    const double inputLatencyMs = run->microphone.inputHardwareLatencyMs;
    auto passes = runCalibrationPasses<AcousticSyncCalibrator::StereoAnalysis>(run,
        CalibrationChannelTarget::stereoPair,
        [](const CalibrationProbeSchedule& schedule) {
            // The left probe is given the warm-up plus the separation, after which the right one
            // starts and is followed to the end of the tail, plus the margin.
            return std::vector<ListeningWait> {
                {AcousticCalibrationPhase::listeningLeft(),
                    listeningDuration(schedule.warmupDurationSec + schedule.separationSec)},
                {AcousticCalibrationPhase::listeningRight(),
                    listeningDuration(schedule.tailCaptureSec + kListeningMarginSec)}};
        },
        [measurement = acousticMeasurement_, inputLatencyMs](
            const CoreAudioMicRecorder::Recording& recording, const CalibrationProbeSchedule& schedule) {
            return measurement->analyzeRecording(recording, schedule, inputLatencyMs);
        },
        [](const std::string& message) {
            DiagnosticLogger::shared().log(LogCategory::sync,
                "1re passe acoustique incertaine (" + message + ") → Rattrapage automatique à niveau optimisé…");
        });
    auto outcome = co_await std::move(passes);
    if (outcome.ended)
        co_return;
    if (outcome.analysis) {
        const auto& result = *outcome.analysis;
        if (applyInterSpeakerDelay) {
            // The new delay is set and the delay lines reset before cleanup fades the program
            // audio back in, so it returns already aligned.
            dsp_->interSpeakerDelayMs.set(result.delayMs);
            dsp_->resetDelayLines();
        }
        cleanUpCalibration(*run);
        auto latencies = measuredSpeakerLatenciesMs_.get();
        // Results are kept by speaker and not by side, so they remain valid if left and right are
        // swapped. Entries of other speakers are carried over.
        latencies[leftSpk.id()] = result.leftArrivalMs;
        latencies[rightSpk.id()] = result.rightArrivalMs;
        measuredSpeakerLatenciesMs_.set(std::move(latencies));
        persistMeasuredLatencies();

        const auto key = CalibratedPairProfile::pairKey(leftSpk.id(), rightSpk.id());
        auto profiles = calibratedProfiles_.get();
        float shownDelayMs = dsp_->interSpeakerDelayMs.get();
        // A full calibration replaces the whole profile of the pair. A plain measurement only
        // refreshes the microphone and latencies of an existing profile, keeping its delay, and
        // creates none where there was none.
        if (applyInterSpeakerDelay) {
            profiles[key] = CalibratedPairProfile {leftSpk.id(), rightSpk.id(), result.delayMs,
                std::chrono::system_clock::now(), run->microphone.name, result.leftArrivalMs, result.rightArrivalMs};
            shownDelayMs = result.delayMs;
        } else if (auto found = profiles.find(key); found != profiles.end()) {
            found->second.micName = run->microphone.name;
            found->second.leftDownstreamLatencyMs = result.leftArrivalMs;
            found->second.rightDownstreamLatencyMs = result.rightArrivalMs;
        }
        // Spares a write when nothing changed, as after a plain measurement of a pair without a
        // profile.
        if (profiles != calibratedProfiles_.get()) {
            calibratedProfiles_.set(std::move(profiles));
            persistCalibratedProfiles();
        }

        const auto report = latencyReport(dsp_->interSpeakerDelayMs.get());
        DiagnosticLogger::shared().log(LogCategory::sync,
            std::string(applyInterSpeakerDelay ? "Synchronisation acoustique" : "Analyse de latence") + " réussie via « "
                + run->microphone.name + " » : G=" + fixedText(result.leftArrivalMs, 1)
                + " ms, D=" + fixedText(result.rightArrivalMs, 1) + " ms, alignement=" + formatDelayMs(shownDelayMs)
                + ", correction vidéo=" + report.formattedVideoDelaySummary + " (SNR=" + fixedText(result.snrDB, 1)
                + " dB).");
        // A stream that was not running before has been stopped by the cleanup above, hence the
        // idle text.
        statusBanner_.set(run->wasStreamingBefore ? "Streaming stereo • Synced" : "Ready to stream");
        // Shows the newly measured delay after a full calibration, and the delay still in force
        // after a plain measurement.
        calibrationPhase_.set(AcousticCalibrationPhase::succeeded(shownDelayMs, result.snrDB, run->microphone.name));
        startCalibrationDismissTimer();
        // Cleanup has already run, so only the handles remain to be released; endCalibration could
        // also replace the banner just set.
        endCalibrationRoad(*run);
        co_return;
    }

    // The audio is restored before the failure is shown. A failed run leaves the delay, the stored
    // latencies and the profiles untouched.
    cleanUpCalibration(*run);
    DiagnosticLogger::shared().log(
        LogCategory::sync, "Échec de l'analyse acoustique : " + outcome.lastFailureMessage, true);
    statusBanner_.set(restoredStatusBanner(run->wasStreamingBefore));
    calibrationPhase_.set(AcousticCalibrationPhase::failed(outcome.lastFailureMessage, false));
    endCalibrationRoad(*run);
}

// Measures one speaker, either as a run of its own or handed over by the stereo flow. When
// handedOver is true, permission, opening capture and connection are already done; repeating the
// capture would record the temporary stream as the user's own.
MainFlow<> StereoCoordinator::runSingleSpeakerLatencyFlow(
    std::shared_ptr<CalibrationRun> run, AirPlaySpeaker speaker, bool isLeftChannel, bool handedOver)
{
    auto& token = *run->token;
    const auto sideConnected = [this, isLeftChannel] {
        return isLeftChannel ? transmitter_->isLeftConnected() : transmitter_->isRightConnected();
    };
    // Set again after a handover, because only this speaker now matters: an AirPlay partner that
    // is not connected no longer lengthens the settling.
    run->involvesAirPlay = speaker.transportKind == SpeakerTransportKind::airPlay;
    if (!handedOver) {
        auto opening = openCalibration(run, "Allow microphone access to measure latency.");
        if (!co_await std::move(opening)) {
            endCalibrationRoad(*run);
            co_return;
        }
        captureCalibrationOpening(*run);
        auto connection = connectForCalibration(run, sideConnected);
        co_await std::move(connection);
    }
    if (token.isCancelled()) {
        endCalibration(*run);
        co_return;
    }
    // Checked after a handover too, as the side may have dropped since the stereo flow looked.
    if (!isStreaming_.get() || !sideConnected()) {
        calibrationPhase_.set(
            AcousticCalibrationPhase::failed(speaker.displayName() + " must be powered on and reachable.", false));
        endCalibration(*run);
        co_return;
    }

    calibrationPhase_.set(AcousticCalibrationPhase::preparingStream());
    run->bannerText = "Measuring " + speaker.displayName() + "…";
    statusBanner_.set(run->bannerText);
    // Limits both the probe and any volume raise to the measured side.
    const auto target = isLeftChannel ? CalibrationChannelTarget::leftOnly : CalibrationChannelTarget::rightOnly;
    auto preparation = prepareAudioForCalibration(
        run->token, run->wasStreamingBefore, run->involvesAirPlay, run->origMuted, run->origMasterVol, target);
    run->didRaiseHardwareVolume = co_await std::move(preparation);

    const double inputLatencyMs = run->microphone.inputHardwareLatencyMs;
    auto passes = runCalibrationPasses<AcousticSyncCalibrator::SingleChannelAnalysis>(run, target,
        [isLeftChannel](const CalibrationProbeSchedule& schedule) {
            // With one channel there is no second probe to separate, so a single wait covers the
            // warm-up, the tail and the margin.
            return std::vector<ListeningWait> {
                {isLeftChannel ? AcousticCalibrationPhase::listeningLeft() : AcousticCalibrationPhase::listeningRight(),
                    listeningDuration(schedule.warmupDurationSec + schedule.tailCaptureSec + kListeningMarginSec)}};
        },
        [measurement = acousticMeasurement_, isLeftChannel, inputLatencyMs](
            const CoreAudioMicRecorder::Recording& recording, const CalibrationProbeSchedule& schedule) {
            return measurement->analyzeSingleChannelRecording(recording, schedule, isLeftChannel, inputLatencyMs);
        },
        [](const std::string&) {});
    auto outcome = co_await std::move(passes);
    if (outcome.ended)
        co_return;
    if (outcome.analysis) {
        const auto& result = *outcome.analysis;
        cleanUpCalibration(*run);
        auto latencies = measuredSpeakerLatenciesMs_.get();
        // Only this speaker's latency changes; pair profiles and the delay in use are left alone.
        latencies[speaker.id()] = result.arrivalMs;
        measuredSpeakerLatenciesMs_.set(std::move(latencies));
        persistMeasuredLatencies();
        const auto report = latencyReport(dsp_->interSpeakerDelayMs.get());
        DiagnosticLogger::shared().log(LogCategory::sync,
            "Latence mesurée sur « " + speaker.displayName() + " » via « " + run->microphone.name
                + " » : aval=" + fixedText(result.arrivalMs, 1) + " ms, totale="
                + std::to_string(std::llround(report.totalAudioLatencyMs)) + " ms (vidéo "
                + report.formattedVideoDelaySummary + ", SNR=" + fixedText(result.snrDB, 1) + " dB).");
        statusBanner_.set(restoredStatusBanner(run->wasStreamingBefore));
        // The delay is reported as 0 because one speaker gives no offset between two.
        calibrationPhase_.set(AcousticCalibrationPhase::succeeded(0, result.snrDB, run->microphone.name));
        startCalibrationDismissTimer();
        endCalibrationRoad(*run);
        co_return;
    }

    // Reached when both passes failed without ending the run, so cleanup, banner and handles are
    // still to be dealt with here. Cleanup comes before the failure phase, so the audio is already
    // on its way back when the message appears.
    cleanUpCalibration(*run);
    statusBanner_.set(restoredStatusBanner(run->wasStreamingBefore));
    calibrationPhase_.set(AcousticCalibrationPhase::failed(outcome.lastFailureMessage, false));
    endCalibrationRoad(*run);
}

} // namespace tandrel
