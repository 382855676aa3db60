#pragma once

#include <optional>
#include <string>

namespace tandrel {

// What audio format reaches each speaker of the current pair. A plain value.
struct StreamAudioQualitySummary {
    bool isLossless = false; // every active side receives lossless audio
    std::string shortBadgeLabel;
    std::string headlineTitle;
    std::string formatDetail;
    std::optional<std::string> leftCodecSummary; // none without a left speaker
    std::optional<std::string> rightCodecSummary;
    std::string symbolName;

    bool operator==(const StreamAudioQualitySummary&) const = default;
};

} // namespace tandrel
