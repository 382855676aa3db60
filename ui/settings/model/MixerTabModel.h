#pragma once

#include "coordinator/StreamAudioQualitySummary.h"
#include "core/AirPlaySpeaker.h"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class StereoCoordinator;

// What the "Stream" and "Audio Quality" cards of the Audio & Sources tab show, computed from the
// coordinator at each refresh.

struct ChannelColumnModel {
    std::string label;  // the speaker's menu label, or "Unassigned"
    bool hasSpeaker = false; // primary text; secondary without a speaker
    bool meterActive = false;

    bool operator==(const ChannelColumnModel&) const = default;
};

struct StreamCardModel {
    std::string badgeSymbol; // "hifispeaker.2.fill" while streaming, else "hifispeaker.2"
    std::string statusBanner;
    std::string buttonTitle; // "Stop" while streaming (orange), else "Stream" (accent)
    bool buttonStops = false;
    bool buttonEnabled = false;
    ChannelColumnModel left;
    ChannelColumnModel right;

    bool operator==(const StreamCardModel&) const = default;
};

struct StreamCardInputs {
    bool isStreaming = false;
    std::string statusBanner;
    bool canStartStreaming = false;
    std::optional<AirPlaySpeaker> leftSpeaker; // as the coordinator resolves each side
    std::optional<AirPlaySpeaker> rightSpeaker;
    bool isLeftConnected = false; // the transmitter's sessions, read at each refresh
    bool isRightConnected = false;

    static StreamCardInputs read(const StereoCoordinator& coordinator);
};

StreamCardModel streamCard(const StreamCardInputs& inputs);

// One codec chip of the quality card: the channel letter and the side's codec summary.
struct CodecChip {
    std::string letter;
    std::string summary;

    bool operator==(const CodecChip&) const = default;
};

// The live format, shown only while streaming (the summary is not asked for otherwise).
struct QualityFormatModel {
    StreamAudioQualitySummary summary; // pill green when lossless, orange otherwise
    std::vector<CodecChip> chips;      // left then right, each only with a summary; none: no divider

    bool operator==(const QualityFormatModel&) const = default;
};

std::optional<QualityFormatModel> qualityFormat(const StereoCoordinator& coordinator);
QualityFormatModel qualityFormat(const StreamAudioQualitySummary& summary);

} // namespace tandrel
