#pragma once

#include <optional>
#include <string>

namespace tandrel {

// The whole number nearest to `value`, halves away from zero; none for a value that is not
// finite or too large to be a readout (beyond ±1e15).
std::optional<long long> roundedWhole(double value);
// That number as decimal text, or "—" when there is none.
std::string wholeNumberText(double value);

// "Muted", else the volume in percent: "65%".
std::string volumeReadout(float masterVolume, bool isMuted);
// "Centered" below 0.02 either way, else "Left 13%" or "Right 2%".
std::string balanceReadout(float balance);
// The "Center" button shows exactly when the readout is not "Centered".
bool showsBalanceCenterButton(float balance);

// What the volume slider writes for a value x: unmute a muted pair above 0.5 %, and the volume
// only when it moves by more than 0.0001.
struct VolumeSliderWrite {
    bool unmute = false;
    std::optional<float> masterVolume;

    bool operator==(const VolumeSliderWrite&) const = default;
};
VolumeSliderWrite volumeSliderWrite(double x, float masterVolume, bool isMuted);
// The balance written for x (already snapped), or none when it moves by 0.0001 or less.
std::optional<float> balanceSliderWrite(double x, float balance);
// Within 0.04 of the centre the balance slider snaps to exactly 0.
double balanceSnap(double x);

// The details panel's line: "Latency 232 ms • Video -247 ms".
std::string streamLatencyLine(double totalAudioLatencyMs, const std::string& copyableMilliseconds);
// The latency strip's badge: "1015 ms".
std::string latencyBadgeText(double totalAudioLatencyMs);
// "Measure latency (video offset: -1015 ms)".
std::string measureLatencyTooltip(const std::string& copyableMilliseconds);

// The slider-style meter's fill width on a bar `width` wide: none (track only) while inactive or
// at 0.005 and below, else the level's share of the width, at least 4, at most the width.
std::optional<double> sliderMeterFillWidth(float level, bool isActive, double width);

} // namespace tandrel
