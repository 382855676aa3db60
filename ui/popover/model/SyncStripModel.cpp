/*
 * Decides how the sync strip looks for a given calibration phase, delay and colour scheme.
 * stripRowState picks the kind of row; the progress helpers serve a running phase, while
 * pairRestingLook and latencyRestingLook describe a row at rest. The pair look names a container,
 * which stripContainerLook turns into paddings and tints. The functions return values and paint
 * nothing, so the same inputs give the same look.
 */
#include "ui/popover/model/SyncStripModel.h"

#include "coordinator/StereoCoordinator.h"
#include "ui/popover/model/PopoverReadouts.h"

#include <cmath>

namespace tandrel {

StripRowState stripRowState(const AcousticCalibrationPhase& phase)
{
    if (phase.isRunning())
        return StripRowState::progress;
    return phase.as<AcousticCalibrationPhase::Failed>() ? StripRowState::failure : StripRowState::resting;
}

StripContainerLook stripContainerLook(StripContainer container, bool isDark)
{
    // Covers the containers whose colour role stays the same in both schemes and whose strength
    // alone changes. The plain container switches between white and black, so it is written out
    // below.
    auto scheme = [isDark](ColorRole role, double dark, double light) { return Tint {role, isDark ? dark : light}; };
    switch (container) {
    // The values follow the field order of StripContainerLook: spacing, horizontal and vertical
    // padding, fill, stroke, stroke width. Reordering those fields would silently swap the numbers
    // here.
    case StripContainer::progress:
        return {8, 9, 6, scheme(ColorRole::accent, 0.16, 0.10), {ColorRole::accent, 0.32}, 0.65};
    case StripContainer::failure:
        return {7, 9, 6, scheme(ColorRole::orange, 0.14, 0.09), {ColorRole::orange, 0.30}, 0.65};
    case StripContainer::synced:
        return {7, 9, 5.5, scheme(ColorRole::green, 0.13, 0.08), {ColorRole::green, 0.28}, 0.6};
    case StripContainer::hint:
        return {7, 9, 5.5, scheme(ColorRole::accent, 0.12, 0.08), {ColorRole::accent, 0.26}, 0.6};
    // Leaves the switch for the return below it, so the function has a result on each path.
    case StripContainer::plain:
        break;
    }
    return {7, 9, 5.5, isDark ? Tint {ColorRole::white, 0.045} : Tint {ColorRole::black, 0.03},
            {ColorRole::white, isDark ? 0.09 : 0.30}, 0.6};
}

std::string pairProgressText(const AcousticCalibrationPhase& phase)
{
    using P = AcousticCalibrationPhase;
    if (phase.as<P::RequestingPermission>())
        return "Microphone access\u2026";
    if (phase.as<P::ConnectingSpeakers>())
        return "Connecting\u2026";
    if (phase.as<P::PreparingStream>())
        return "Preparing\u2026";
    if (phase.as<P::ListeningLeft>())
        return "Testing Left\u2026";
    if (phase.as<P::ListeningRight>())
        return "Testing Right\u2026";
    if (phase.as<P::Analyzing>())
        return "Aligning\u2026";
    return {};
}

std::optional<StereoChannelSide> litSideDot(const AcousticCalibrationPhase& phase)
{
    if (phase.as<AcousticCalibrationPhase::ListeningLeft>())
        return StereoChannelSide::left;
    if (phase.as<AcousticCalibrationPhase::ListeningRight>())
        return StereoChannelSide::right;
    return std::nullopt;
}

bool calibrationMatches(std::optional<float> calibrationEffectiveDelayMs, float interSpeakerDelayMs)
{
    // The optional is tested before it is read, so a missing calibration never matches. A stored
    // 20 ms matches a delay of 20.5 ms but not one of 21 ms.
    return calibrationEffectiveDelayMs && std::fabs(interSpeakerDelayMs - *calibrationEffectiveDelayMs) < 0.6f;
}

bool needsCalibrationHint(bool isMixedTransportPairSelected, bool hasCalibration, float interSpeakerDelayMs)
{
    // Delays under 0.05 ms in either direction count as zero. pairRestingLook uses the same bound
    // for its manual label, so the two must change together.
    return isMixedTransportPairSelected && !hasCalibration && std::fabs(interSpeakerDelayMs) < 0.05f;
}

PairRestingLook pairRestingLook(const PairStripInputs& inputs)
{
    const auto* succeeded = inputs.phase.as<AcousticCalibrationPhase::Succeeded>();
    // A match needs a stored calibration and a hint needs none, so these two flags are never both
    // true. Success is independent of them and is therefore tested first below.
    const bool matches = calibrationMatches(inputs.calibrationEffectiveDelayMs, inputs.interSpeakerDelayMs);
    const bool hint = needsCalibrationHint(inputs.isMixedTransportPairSelected,
                                           inputs.calibrationEffectiveDelayMs.has_value(), inputs.interSpeakerDelayMs);

    PairRestingLook look;
    look.container = succeeded ? StripContainer::synced : hint ? StripContainer::hint : StripContainer::plain;
    if (succeeded || matches) {
        look.stateSymbol = "checkmark.circle.fill";
        look.stateSymbolTint = {ColorRole::green};
    } else {
        look.stateSymbol = "waveform.badge.magnifyingglass";
        look.stateSymbolSemibold = true;
        look.stateSymbolTint = {hint ? ColorRole::accent : ColorRole::secondary};
    }

    look.labelTint = {ColorRole::secondary};
    // The order of these tests sets the label. With 20 ms stored and 20.3 ms in force the row
    // reads "Auto-Align" and its badge shows the stored 20; with 25 ms in force it reads "Manual
    // Delay" and shows 25. A delay of 0.02 ms with no hint ends at "Acoustic Sync" without a
    // badge.
    if (succeeded) {
        look.label = "Synced";
        look.labelSemibold = true;
        look.labelTint = {ColorRole::primary};
        look.badge = StereoCoordinator::formatDelayMs(succeeded->delayMs);
    } else if (matches) {
        look.label = "Auto-Align";
        look.badge = StereoCoordinator::formatDelayMs(*inputs.calibrationEffectiveDelayMs);
    } else if (hint) {
        look.label = "Mixed latency";
        look.labelTint = {ColorRole::primary};
    } else if (std::fabs(inputs.interSpeakerDelayMs) >= 0.05f) {
        look.label = "Manual Delay";
        look.badge = StereoCoordinator::formatDelayMs(inputs.interSpeakerDelayMs);
        // The other badges keep the default green; accent sets a delay chosen by hand apart from a
        // calibrated one.
        look.badgeColor = ColorRole::accent;
    } else {
        look.label = "Acoustic Sync";
    }

    look.buttonSymbol = matches ? "arrow.triangle.2.circlepath" : "waveform";
    // A fresh success is enough for "Resync", while the circling arrows above depend on the match
    // alone.
    look.buttonTitle = matches || succeeded ? "Resync" : "Sync";
    look.buttonAccentFilled = hint;
    return look;
}

LatencyRestingLook latencyRestingLook(bool isMeasured, double totalAudioLatencyMs, const std::string& copyableMilliseconds)
{
    // The measured flag changes the colours and nothing else: the badge text and tooltip are
    // filled in either way.
    return {{isMeasured ? ColorRole::green : ColorRole::secondary}, latencyBadgeText(totalAudioLatencyMs),
            isMeasured ? ColorRole::green : ColorRole::secondary, measureLatencyTooltip(copyableMilliseconds)};
}

std::string recoveryButtonTitle(bool needsMicPermission) { return needsMicPermission ? "Settings" : "Retry"; }

Tint stripButtonFill(bool isHovered, bool isDark)
{
    if (isDark)
        return {ColorRole::white, isHovered ? 0.14 : 0.09};
    return {ColorRole::black, isHovered ? 0.09 : 0.055};
}

} // namespace tandrel
