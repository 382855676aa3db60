/*
 * Checks how the state of a speaker calibration is turned into what the settings show: four step
 * pills, a sync card and a latency card. Each test fills an `AlignmentInputs`, passes it to
 * `syncCard` or `latencyCard`, and compares the texts, buttons and status kinds that come back.
 * The inputs are changed step by step within a test, so later checks build on fields set earlier.
 * Both cards read the same phase, and `isMeasuringLatencyOnly` decides which of them presents it.
 */
#include "ui/settings/model/SpeakerAlignment.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using P = AcousticCalibrationPhase;
using S = StepPillState;

// Builds a stored calibration with a fixed microphone name, so the expected texts depend only on
// the delay and the swapped flag.
EffectiveCalibration calibration(float delay, bool swapped)
{
    EffectiveCalibration c;
    c.profile.micName = "Desk Mic";
    c.effectiveDelayMs = delay;
    c.isSwapped = swapped;
    return c;
}

TEST(SpeakerAlignment, PillsFollowThePhase)
{
    // While a calibration runs, the steps before the active one are completed and those after it
    // idle. The three opening phases share the first pill. Once it has ended, well or badly, all
    // four go back to idle and the status box tells the outcome.
    const struct {
        P phase;
        std::array<S, 4> pills;
    } cases[] = {
        {P::requestingPermission(), {S::active, S::idle, S::idle, S::idle}},
        {P::connectingSpeakers(), {S::active, S::idle, S::idle, S::idle}},
        {P::preparingStream(), {S::active, S::idle, S::idle, S::idle}},
        {P::listeningLeft(), {S::completed, S::active, S::idle, S::idle}},
        {P::listeningRight(), {S::completed, S::completed, S::active, S::idle}},
        {P::analyzing(), {S::completed, S::completed, S::completed, S::active}},
        {P::idle(), {S::idle, S::idle, S::idle, S::idle}},
        {P::succeeded(1, 2, "m"), {S::idle, S::idle, S::idle, S::idle}},
        {P::failed("x", false), {S::idle, S::idle, S::idle, S::idle}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepPillStates(c.phase), c.pills);
    // Only the last title varies, as the caller names it: the sync card passes "Align", the
    // latency card "Measure".
    EXPECT_EQ(stepTitles("Measure"), (std::array<std::string, 4> {"Connect", "L Signal", "R Signal", "Measure"}));
}

TEST(SpeakerAlignment, TheSyncCardsStatusBoxTakesTheFirstMatchingCase)
{
    // Holds a stored calibration from the start, so the cases below also show that a running,
    // failed or finished phase is displayed ahead of it.
    AlignmentInputs base;
    base.hasBothSpeakersSelected = true;
    base.currentPairCalibration = calibration(-3.2f, true);
    base.preferredMicrophoneName = "Desk Mic";

    auto inputs = base;
    inputs.phase = P::listeningLeft();
    auto card = syncCard(inputs);
    EXPECT_EQ(card.status.kind, StatusBoxKind::progress);
    EXPECT_EQ(card.status.text, "Listening (~2–4 s)… Keep the room quiet.");
    EXPECT_EQ(card.status.lastStep, "Align");
    EXPECT_EQ(card.action.title, "Cancel");
    EXPECT_EQ(card.action.variant, TandrelButtonVariant::subtle);
    // The subtitle names the preferred microphone, whereas the success text further down names the
    // one that was actually used, "USB Mic".
    EXPECT_EQ(card.subtitle, "Aligns delay via \"Desk Mic\" and saves per pair.");

    // The flag decides the remedy offered: true leads to the microphone permission pane, false to
    // a plain retry. The message itself is the same.
    inputs.phase = P::failed("Too noisy", true);
    card = syncCard(inputs);
    EXPECT_EQ(card.status.kind, StatusBoxKind::failed);
    EXPECT_EQ(card.status.text, "Too noisy");
    ASSERT_TRUE(card.status.button);
    EXPECT_EQ(card.status.button->title, "Allow Microphone…");
    EXPECT_EQ(card.status.button->action, AlignmentAction::openMicrophonePane);
    inputs.phase = P::failed("Too noisy", false);
    EXPECT_EQ(syncCard(inputs).status.button->title, "Retry");
    EXPECT_EQ(syncCard(inputs).status.button->action, AlignmentAction::startSync);

    inputs.phase = P::succeeded(12.3f, 24.5f, "USB Mic");
    card = syncCard(inputs);
    EXPECT_EQ(card.status.kind, StatusBoxKind::succeeded);
    // The ratio is rounded to a whole number, 24.5 to 25, while the delay keeps its decimal and
    // gets a plus sign.
    EXPECT_EQ(card.status.text, "Synced (+12.3 ms) via \"USB Mic\" • SNR 25 dB");
    EXPECT_EQ(card.action.title, "Recalibrate");

    // One speaker deselected: the stored calibration, or nothing.
    inputs.hasBothSpeakersSelected = false;
    // The phase is still the success from above, but without both speakers it no longer counts,
    // and the box falls back to the calibration stored for the pair. The action is disabled, as
    // there is no pair to sync.
    card = syncCard(inputs);
    EXPECT_EQ(card.status.kind, StatusBoxKind::calibrated);
    EXPECT_EQ(card.status.text, "Calibrated (Swapped): -3.2 ms via Desk Mic");
    EXPECT_FALSE(card.action.enabled);
    inputs.currentPairCalibration.reset();
    card = syncCard(inputs);
    EXPECT_EQ(card.status.kind, StatusBoxKind::none);
    EXPECT_EQ(card.action.title, "Sync Audio");
    EXPECT_EQ(card.action.icon, "waveform");
}

TEST(SpeakerAlignment, DelaysAndSignalToNoiseReadAsTheyShould)
{
    // Delays show at most one decimal, and none if it would be zero: 12.04 becomes "+12". 0.3
    // reads as "0" without a sign, so very small delays count as none. Halves of the ratio round
    // away from zero: 12.5 gives 13 and -0.5 gives -1, while 9.49 stays at 9.
    const struct {
        float delay;
        float snr;
        const char* text;
    } cases[] = {
        {0.3f, 10.f, "Synced (0 ms) via \"m\" • SNR 10 dB"},
        {12.04f, 12.5f, "Synced (+12 ms) via \"m\" • SNR 13 dB"},
        {12.3f, -0.5f, "Synced (+12.3 ms) via \"m\" • SNR -1 dB"},
        {-7.f, 9.49f, "Synced (-7 ms) via \"m\" • SNR 9 dB"},
    };
    for (const auto& c : cases) {
        AlignmentInputs inputs;
        inputs.hasBothSpeakersSelected = true;
        inputs.phase = P::succeeded(c.delay, c.snr, "m");
        EXPECT_EQ(syncCard(inputs).status.text, c.text);
    }
}

TEST(SpeakerAlignment, ALatencyMeasurementShowsInTheLatencyCardOnly)
{
    AlignmentInputs inputs;
    inputs.hasBothSpeakersSelected = true;
    inputs.canStartStreaming = true;
    // This flag assigns the running phase to the latency card. The sync card then shows neither
    // progress nor Cancel, but its button is disabled, so that a second run cannot start.
    inputs.isMeasuringLatencyOnly = true;
    inputs.phase = P::analyzing();
    const auto sync = syncCard(inputs);
    EXPECT_EQ(sync.status.kind, StatusBoxKind::none);
    EXPECT_EQ(sync.action.title, "Sync Audio");
    EXPECT_FALSE(sync.action.enabled);
    // The same inputs give the other card the progress box and the only Cancel button.
    auto latency = latencyCard(inputs);
    EXPECT_EQ(latency.action.title, "Cancel");
    EXPECT_EQ(latency.status.kind, StatusBoxKind::progress);
    EXPECT_EQ(latency.status.lastStep, "Measure");
    EXPECT_EQ(latency.status.text, "Measuring acoustic transit delay… Keep the room quiet.");

    // Still flagged, no longer running: "Measuring…", enabled, not busy.
    inputs.phase = P::idle();
    latency = latencyCard(inputs);
    EXPECT_EQ(latency.action, (AlignmentButton {"Measuring…", "waveform.path.ecg", TandrelControlSize::large,
                                  TandrelButtonVariant::accent, AlignmentAction::startLatency, true, false}));
    EXPECT_EQ(latency.status.kind, StatusBoxKind::none);

    // The flag is still set, and both cards report the failure: the latency card as an interrupted
    // measurement without a button, the sync card with its usual Retry.
    inputs.phase = P::failed("Mic unplugged", false);
    latency = latencyCard(inputs);
    EXPECT_EQ(latency.status.text, "Measurement interrupted: Mic unplugged");
    EXPECT_FALSE(latency.status.button);
    EXPECT_EQ(syncCard(inputs).status.button->title, "Retry");

    // With the flag lowered, the failed phase left from above no longer shows in the latency card.
    // Its button is disabled because streaming cannot start.
    inputs.isMeasuringLatencyOnly = false;
    inputs.canStartStreaming = false;
    inputs.latencyIsMeasured = true;
    latency = latencyCard(inputs);
    EXPECT_EQ(latency.action.title, "Measure");
    EXPECT_FALSE(latency.action.enabled);
    EXPECT_EQ(latency.status.kind, StatusBoxKind::none);
    EXPECT_EQ(latency.badge, "Measured");
    inputs.latencyIsMeasured = false;
    // Streaming could start now, so the disabled button below is due to the running sync alone.
    // The badge follows `latencyIsMeasured` and not the phase.
    inputs.canStartStreaming = true;
    inputs.phase = P::connectingSpeakers(); // a sync runs: busy and disabled
    latency = latencyCard(inputs);
    EXPECT_TRUE(latency.action.busy);
    EXPECT_FALSE(latency.action.enabled);
    EXPECT_EQ(latency.badge, "Estimated");
}

} // namespace
} // namespace tandrel
