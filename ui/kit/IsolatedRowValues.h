#pragma once

#include "core/LatencyBreakdown.h"

#include <string>
#include <vector>

namespace tandrel {

// What the DSP-bound rows compute and show, apart from drawing. "Rounded" is to the nearest
// integer, halves away from zero; texts are C-locale.
namespace IsolatedRowValues {

// The volume after a step button: both on the 1/64 grid, summed, clamped to 0...1.
float stepVolume(float volume, float step);
// A stepped volume this low mutes.
constexpr float kMuteAtOrBelow = 0.0001f;
// "Muted", or the volume in percent ("72%").
std::string volumeReadout(float volume, bool isMuted);

// "Centered" below 0.02 in magnitude, else "Left 2%" / "Right 50%".
std::string balanceReadout(float balance);
// The centre button shows from 0.02 on.
bool showsCenterButton(float balance);
// The balance slider's snap: below 0.04 in magnitude is the centre.
double balanceSnap(double value);

// The delay slider's snap: below 2.5 ms in magnitude is 0, else whole milliseconds.
double delaySnap(double value);
// "Channels aligned" below 0.05 ms in magnitude, else which channel waits.
std::string delayStatus(float delayMs);
// The reset button and the accent background show above 0.05 ms.
bool isDelayOffset(float delayMs);

// The total latency as whole milliseconds ("153").
std::string latencyMilliseconds(const LatencyBreakdown& report);
// "Capture ~15 ms", then "• L 1000 ms", "• R 120 ms" for assigned sides and "• Sync +120 ms"
// when the delay is over 0.5 ms in magnitude.
std::vector<std::string> latencyBreakdownItems(const LatencyBreakdown& report);

} // namespace IsolatedRowValues

} // namespace tandrel
