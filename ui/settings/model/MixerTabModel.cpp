/*
 * Builds the values of the stream and quality cards from the coordinator. StreamCardInputs::read()
 * takes one snapshot, and streamCard() derives labels, symbols and flags from that snapshot alone,
 * without touching the coordinator. The quality card has two overloads: the one taking the
 * coordinator checks for a running stream, then hands the summary to the one that builds the
 * chips.
 */
#include "ui/settings/model/MixerTabModel.h"

#include "coordinator/StereoCoordinator.h"
#include "coordinator/TransmitterControl.h"

namespace tandrel {

namespace {

ChannelColumnModel channelColumn(const std::optional<AirPlaySpeaker>& speaker, bool isStreaming, bool isConnected)
{
    // The meter needs both a running stream and this side's own connection, so one side can be
    // active while the other is not.
    return {speaker ? speaker->menuDisplayLabel() : "Unassigned", speaker.has_value(), isStreaming && isConnected};
}

} // namespace

StreamCardInputs StreamCardInputs::read(const StereoCoordinator& coordinator)
{
    StreamCardInputs inputs;
    inputs.isStreaming = coordinator.isStreaming().get();
    inputs.statusBanner = coordinator.statusBanner().get();
    inputs.canStartStreaming = coordinator.canStartStreaming();
    inputs.leftSpeaker = coordinator.resolvedSpeaker(StereoChannelSide::left);
    inputs.rightSpeaker = coordinator.resolvedSpeaker(StereoChannelSide::right);
    // Plain reads, not published: a refresh that a stream or topology change causes picks them up.
    if (inputs.isStreaming) {
        // When not streaming, both flags keep their default of false and the transmitter is not
        // asked.
        inputs.isLeftConnected = coordinator.transmitter().isLeftConnected();
        inputs.isRightConnected = coordinator.transmitter().isRightConnected();
    }
    return inputs;
}

StreamCardModel streamCard(const StreamCardInputs& inputs)
{
    StreamCardModel card;
    card.badgeSymbol = inputs.isStreaming ? "hifispeaker.2.fill" : "hifispeaker.2";
    card.statusBanner = inputs.statusBanner;
    card.buttonTitle = inputs.isStreaming ? "Stop" : "Stream";
    card.buttonStops = inputs.isStreaming;
    card.buttonEnabled = inputs.canStartStreaming;
    card.left = channelColumn(inputs.leftSpeaker, inputs.isStreaming, inputs.isLeftConnected);
    card.right = channelColumn(inputs.rightSpeaker, inputs.isStreaming, inputs.isRightConnected);
    return card;
}

std::optional<QualityFormatModel> qualityFormat(const StereoCoordinator& coordinator)
{
    if (!coordinator.isStreaming().get())
        return std::nullopt;
    // The argument type selects the summary overload, whose result is wrapped in the optional.
    return qualityFormat(coordinator.streamQualitySummary());
}

QualityFormatModel qualityFormat(const StreamAudioQualitySummary& summary)
{
    QualityFormatModel model {summary, {}};
    // A side without a codec summary adds no chip: with only the right one present, the list holds
    // a single R.
    if (summary.leftCodecSummary)
        model.chips.push_back({"L", *summary.leftCodecSummary});
    if (summary.rightCodecSummary)
        model.chips.push_back({"R", *summary.rightCodecSummary});
    return model;
}

} // namespace tandrel
