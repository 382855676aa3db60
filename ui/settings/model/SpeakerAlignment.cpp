/*
 * Works out the buttons, texts and status boxes of the two calibration cards from one
 * AlignmentInputs value, keeping no state between calls. Both cards read the same phase, and
 * isMeasuringLatencyOnly tells which of them a run belongs to: that card gets Cancel and the
 * progress box, while the other has its start button disabled until the run ends. Each status
 * comes from a chain of conditions, so their order decides when several hold. stepPillStates and
 * stepTitles give parallel arrays, with the same index meaning the same step.
 */
#include "ui/settings/model/SpeakerAlignment.h"

#include "coordinator/StereoCoordinator.h"

#include <cmath>

namespace tandrel {

namespace {

// Both cards use this during their own run. The enabled and busy flags keep their defaults of true
// and false, so Cancel can be pressed as long as it is shown.
AlignmentButton cancelButton()
{
    return {"Cancel", "xmark", TandrelControlSize::regular, TandrelButtonVariant::subtle, AlignmentAction::cancel};
}

StatusBox progressBox(std::string_view lastStep, std::string text)
{
    StatusBox box;
    box.kind = StatusBoxKind::progress;
    box.text = std::move(text);
    box.lastStep = lastStep;
    box.tone = StatusTone::accent;
    box.darkOpacity = 0.14;
    box.lightOpacity = 0.08;
    box.primaryText = false;
    box.mediumWeight = false;
    return box;
}

// Text colour and weight keep their stronger defaults, unlike in progressBox. No button is set
// here: syncCard adds one afterwards, latencyCard leaves the box without.
StatusBox failedBox(std::string text)
{
    StatusBox box;
    box.kind = StatusBoxKind::failed;
    box.symbol = "exclamationmark.triangle.fill";
    box.text = std::move(text);
    box.tone = StatusTone::orange;
    box.darkOpacity = 0.14;
    box.lightOpacity = 0.09;
    return box;
}

} // namespace

std::array<StepPillState, 4> stepPillStates(const AcousticCalibrationPhase& phase)
{
    using S = StepPillState;
    using P = AcousticCalibrationPhase;
    // The three setup phases share the first pill, so moving between them does not change the
    // result.
    if (phase.as<P::RequestingPermission>() || phase.as<P::ConnectingSpeakers>() || phase.as<P::PreparingStream>())
        return {S::active, S::idle, S::idle, S::idle};
    if (phase.as<P::ListeningLeft>())
        return {S::completed, S::active, S::idle, S::idle};
    if (phase.as<P::ListeningRight>())
        return {S::completed, S::completed, S::active, S::idle};
    if (phase.as<P::Analyzing>())
        return {S::completed, S::completed, S::completed, S::active};
    // Any other phase, Succeeded and Failed included, clears the pills instead of leaving them
    // completed.
    return {S::idle, S::idle, S::idle, S::idle};
}

std::array<std::string, 4> stepTitles(std::string_view lastStep)
{
    return {"Connect", "L Signal", "R Signal", std::string(lastStep)};
}

SyncCardModel syncCard(const AlignmentInputs& inputs)
{
    const auto& phase = inputs.phase;
    const bool inProgress = phase.isRunning();
    // A latency-only run also counts as running, so it is excluded here; otherwise this card would
    // show Cancel and sync progress for the other card's measurement.
    const bool syncRunning = inProgress && !inputs.isMeasuringLatencyOnly;

    SyncCardModel card;
    card.subtitle = "Aligns delay via \"" + inputs.preferredMicrophoneName + "\" and saves per pair.";
    if (syncRunning) {
        card.action = cancelButton();
    } else {
        const bool calibrated = inputs.currentPairCalibration.has_value();
        // The last argument is the enabled flag. It tests inProgress, not syncRunning, so a
        // latency-only run also blocks starting a sync.
        card.action = {calibrated ? "Recalibrate" : "Sync Audio", calibrated ? "arrow.triangle.2.circlepath" : "waveform",
            TandrelControlSize::large, TandrelButtonVariant::accent, AlignmentAction::startSync,
            inputs.hasBothSpeakersSelected && !inProgress};
    }

    if (syncRunning) {
        card.status = progressBox("Align", "Listening (~2–4 s)… Keep the room quiet.");
    } else if (const auto* failed = phase.as<AcousticCalibrationPhase::Failed>()) {
        card.status = failedBox(failed->message);
        card.status.button = failed->needsMicPermission
            ? AlignmentButton {"Allow Microphone…", "mic.fill", TandrelControlSize::small, TandrelButtonVariant::accent,
                  AlignmentAction::openMicrophonePane}
            : AlignmentButton {"Retry", "arrow.clockwise", TandrelControlSize::small, TandrelButtonVariant::secondary,
                  AlignmentAction::startSync};
    } else if (const auto* succeeded = phase.as<AcousticCalibrationPhase::Succeeded>();
               succeeded && inputs.hasBothSpeakersSelected) {
        // Needs both speakers selected; without them a success falls through to the stored
        // calibration, or to no box if there is none. The SNR is shown as a whole number, so 17.5
        // reads "SNR 18 dB".
        auto& box = card.status;
        box.kind = StatusBoxKind::succeeded;
        box.symbol = "checkmark.circle.fill";
        box.tone = StatusTone::green;
        box.darkOpacity = 0.14;
        box.lightOpacity = 0.09;
        // Halves round away from zero, as std::lround does.
        box.text = "Synced (" + StereoCoordinator::formatDelayMs(succeeded->delayMs) + ") via \"" + succeeded->micName
            + "\" • SNR " + std::to_string(std::lround(succeeded->snrDB)) + " dB";
    } else if (const auto& calibration = inputs.currentPairCalibration) {
        // The fallback when no sync is running and neither a failure nor a success took the box.
        // It therefore also stays visible during a latency-only run.
        auto& box = card.status;
        box.kind = StatusBoxKind::calibrated;
        box.symbol = "checkmark.seal.fill";
        box.tone = StatusTone::green;
        box.darkOpacity = 0.1;
        box.lightOpacity = 0.06;
        box.primaryText = false;
        box.mediumWeight = false;
        box.text = std::string("Calibrated") + (calibration->isSwapped ? " (Swapped)" : "") + ": "
            + StereoCoordinator::formatDelayMs(calibration->effectiveDelayMs) + " via " + calibration->profile.micName;
    }
    return card;
}

LatencyCardModel latencyCard(const AlignmentInputs& inputs)
{
    const bool inProgress = inputs.phase.isRunning();
    LatencyCardModel card;
    card.measured = inputs.latencyIsMeasured;
    card.badge = inputs.latencyIsMeasured ? "Measured" : "Estimated";
    if (inProgress && inputs.isMeasuringLatencyOnly) {
        card.action = cancelButton();
    } else {
        // During a sync run this branch gives a button that is both disabled and busy, since the
        // last argument, the busy flag, follows inProgress.
        card.action = {inputs.isMeasuringLatencyOnly ? "Measuring…" : "Measure", "waveform.path.ecg",
            TandrelControlSize::large, TandrelButtonVariant::accent, AlignmentAction::startLatency,
            inputs.canStartStreaming && !inProgress, inProgress};
    }
    // The failure text depends on the flag still being set after the run has ended. Without it
    // this card stays empty, even if the phase is Failed.
    if (inputs.isMeasuringLatencyOnly) {
        if (inProgress)
            card.status = progressBox("Measure", "Measuring acoustic transit delay… Keep the room quiet.");
        else if (const auto* failed = inputs.phase.as<AcousticCalibrationPhase::Failed>())
            card.status = failedBox("Measurement interrupted: " + failed->message);
    }
    return card;
}

} // namespace tandrel
