/*
 * Turns volume, balance, latency and meter values into the popover's texts, and slider positions
 * into the values to write. The percent and latency texts share one rounding path, so a number
 * that cannot be shown becomes a dash in each of them.
 */
#include "ui/popover/model/PopoverReadouts.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

namespace {
constexpr double kLargestReadout = 1e15;
constexpr float kCenteredBelow = 0.02f;
} // namespace

std::optional<long long> roundedWhole(double value)
{
    // Checked before rounding, because std::llround has no defined result for a value outside the
    // range of long long.
    if (!std::isfinite(value) || std::fabs(value) > kLargestReadout)
        return std::nullopt;
    return std::llround(value); // halves away from zero
}

std::string wholeNumberText(double value)
{
    auto rounded = roundedWhole(value);
    return rounded ? std::to_string(*rounded) : "\u2014";
}

std::string volumeReadout(float masterVolume, bool isMuted)
{
    if (isMuted)
        return "Muted";
    return wholeNumberText(masterVolume * 100.0f) + "%";
}

std::string balanceReadout(float balance)
{
    // Uses the button's own test, so text and button cannot disagree. At -0.125 the text is "Left
    // 13%", since 12.5 rounds away from zero.
    if (!showsBalanceCenterButton(balance))
        return "Centered";
    const std::string side = balance < 0 ? "Left " : "Right ";
    return side + wholeNumberText(std::fabs(balance) * 100.0f) + "%";
}

// Written as a negation so that NaN counts as off centre.
bool showsBalanceCenterButton(float balance) { return !(std::fabs(balance) < kCenteredBelow); }

VolumeSliderWrite volumeSliderWrite(double x, float masterVolume, bool isMuted)
{
    // Narrowed to float first, so that a position equal to the stored value compares as equal.
    const auto v = static_cast<float>(x);
    VolumeSliderWrite write;
    // Dragging a muted pair to 0.003 leaves it muted but can still write the volume.
    write.unmute = isMuted && v > 0.005f;
    if (std::fabs(masterVolume - v) > 0.0001f)
        write.masterVolume = v;
    return write;
}

std::optional<float> balanceSliderWrite(double x, float balance)
{
    const auto b = static_cast<float>(x);
    if (std::fabs(balance - b) > 0.0001f)
        return b;
    return std::nullopt;
}

// The bound is exclusive: 0.03 becomes 0, while 0.04 stays.
double balanceSnap(double x) { return std::fabs(x) < 0.04 ? 0.0 : x; }

std::string streamLatencyLine(double totalAudioLatencyMs, const std::string& copyableMilliseconds)
{
    return "Latency " + wholeNumberText(totalAudioLatencyMs) + " ms \u2022 Video " + copyableMilliseconds + " ms";
}

std::string latencyBadgeText(double totalAudioLatencyMs) { return wholeNumberText(totalAudioLatencyMs) + " ms"; }

std::string measureLatencyTooltip(const std::string& copyableMilliseconds)
{
    return "Measure latency (video offset: " + copyableMilliseconds + " ms)";
}

std::optional<double> sliderMeterFillWidth(float level, bool isActive, double width)
{
    // The negated test also sends a NaN level to the empty track.
    if (!isActive || !(level > 0.005f))
        return std::nullopt;
    // On a width of 100, level 0.01 gives 1, raised to 4, and level 1.3 is capped to 100.
    return std::max(width * std::min(static_cast<double>(level), 1.0), 4.0);
}

} // namespace tandrel
