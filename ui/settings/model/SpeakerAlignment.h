#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "coordinator/CalibratedPairProfile.h"
#include "ui/kit/ButtonStyle.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// What the "Speaker Alignment" and "Total Latency" cards show for the coordinator's calibration
// state. Plain values; any thread.

enum class StepPillState { idle, active, completed };

// Connect, L Signal, R Signal and the last step, for a phase.
std::array<StepPillState, 4> stepPillStates(const AcousticCalibrationPhase& phase);
std::array<std::string, 4> stepTitles(std::string_view lastStep);

// What a card's buttons ask of the coordinator.
enum class AlignmentAction {
    startSync,
    cancel,
    startLatency,
    openMicrophonePane,
};

struct AlignmentButton {
    std::string title;
    std::string icon;
    TandrelControlSize size = TandrelControlSize::regular;
    TandrelButtonVariant variant = TandrelButtonVariant::secondary;
    AlignmentAction action = AlignmentAction::startSync;
    bool enabled = true;
    bool busy = false;

    bool operator==(const AlignmentButton&) const = default;
};

// The status boxes under a card's header; the first case that applies wins.
enum class StatusBoxKind { none, progress, failed, succeeded, calibrated };
enum class StatusTone { accent, orange, green };

struct StatusBox {
    StatusBoxKind kind = StatusBoxKind::none;
    std::string symbol;    // leading symbol (none for progress)
    std::string text;
    std::string lastStep;  // progress only: "Align" or "Measure"
    StatusTone tone = StatusTone::accent;
    double darkOpacity = 0;  // of the tone's fill
    double lightOpacity = 0;
    bool primaryText = true; // else secondary
    bool mediumWeight = true;
    std::optional<AlignmentButton> button;

    bool operator==(const StatusBox&) const = default;
};

struct AlignmentInputs {
    AcousticCalibrationPhase phase;
    bool isMeasuringLatencyOnly = false;
    bool hasBothSpeakersSelected = false;
    bool canStartStreaming = false;
    std::optional<EffectiveCalibration> currentPairCalibration;
    std::string preferredMicrophoneName;
    bool latencyIsMeasured = false;
};

struct SyncCardModel {
    std::string subtitle;
    AlignmentButton action;
    StatusBox status;
};

struct LatencyCardModel {
    std::string badge; // "Measured" / "Estimated"
    bool measured = false;
    AlignmentButton action;
    StatusBox status;
};

SyncCardModel syncCard(const AlignmentInputs& inputs);
LatencyCardModel latencyCard(const AlignmentInputs& inputs);

} // namespace tandrel
