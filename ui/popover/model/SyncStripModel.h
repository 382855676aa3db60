#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "core/StreamTopologyState.h"
#include "ui/popover/model/PopoverTint.h"

#include <optional>
#include <string>

namespace tandrel {

// The system settings' microphone page, opened by a failure that needs the permission.
inline constexpr const char* kMicrophonePrivacyAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// Running phases show the progress row, a failure its row, idle and succeeded the resting row.
enum class StripRowState { progress, failure, resting };
StripRowState stripRowState(const AcousticCalibrationPhase& phase);

// The rounded container behind a strip row.
enum class StripContainer { progress, failure, synced, hint, plain };
struct StripContainerLook {
    double spacing = 7;
    double paddingHorizontal = 9;
    double paddingVertical = 5.5;
    Tint fill;
    Tint stroke;
    double strokeWidth = 0.6;

    bool operator==(const StripContainerLook&) const = default;
};
StripContainerLook stripContainerLook(StripContainer container, bool isDark);

// The pair variant's progress text ("Testing Left…"); empty outside a running phase.
std::string pairProgressText(const AcousticCalibrationPhase& phase);
// The side whose dot is lit: "L" while listening left, "R" while listening right.
std::optional<StereoChannelSide> litSideDot(const AcousticCalibrationPhase& phase);

// The stored calibration is the delay in force: within 0.6 ms (single precision).
bool calibrationMatches(std::optional<float> calibrationEffectiveDelayMs, float interSpeakerDelayMs);
// A mixed-transport pair never calibrated and without a delay of its own.
bool needsCalibrationHint(bool isMixedTransportPairSelected, bool hasCalibration, float interSpeakerDelayMs);

// What the pair variant's resting row shows.
struct PairStripInputs {
    AcousticCalibrationPhase phase;
    std::optional<float> calibrationEffectiveDelayMs; // the coordinator's current pair calibration
    bool isMixedTransportPairSelected = false;
    float interSpeakerDelayMs = 0;
};
struct PairRestingLook {
    StripContainer container = StripContainer::plain;
    std::string stateSymbol;
    bool stateSymbolSemibold = false;
    Tint stateSymbolTint;
    std::string label;
    bool labelSemibold = false;
    Tint labelTint;
    std::optional<std::string> badge; // formatDelayMs text
    ColorRole badgeColor = ColorRole::green;
    std::string buttonSymbol;
    std::string buttonTitle;
    bool buttonAccentFilled = false; // the hint: accent capsule, white content, no hover change

    bool operator==(const PairRestingLook&) const = default;
};
PairRestingLook pairRestingLook(const PairStripInputs& inputs);

// The single variant's resting row.
struct LatencyRestingLook {
    Tint symbolTint;
    std::string badge;
    ColorRole badgeColor = ColorRole::secondary;
    std::string buttonTooltip;

    bool operator==(const LatencyRestingLook&) const = default;
};
LatencyRestingLook latencyRestingLook(bool isMeasured, double totalAudioLatencyMs, const std::string& copyableMilliseconds);

// "Settings" when the failure needs the microphone permission, else "Retry".
std::string recoveryButtonTitle(bool needsMicPermission);
// The sync and measure buttons' capsule: white (dark) or black (light), brighter while hovered.
Tint stripButtonFill(bool isHovered, bool isDark);

} // namespace tandrel
