/*
 * Pure functions that turn volume, balance, delay and latency values into stepped or snapped
 * numbers and display text. Percentages and milliseconds share one rounding helper, so halves come
 * out alike in every readout.
 */
#include "ui/kit/IsolatedRowValues.h"

#include <algorithm>
#include <cmath>

namespace tandrel::IsolatedRowValues {

namespace {
// "%.0f" would round halves to even (152.5 -> "152").
std::string rounded(double value) { return std::to_string(std::lround(value)); }
} // namespace

float stepVolume(float volume, float step)
{
    // Each operand is rounded to the grid before adding, so an off-grid volume lands on it: 0.51
    // is 32.64, taken as 33; a step of 0.0625 adds 4, and 37 / 64 gives 0.578125.
    const double steps = std::round(double(step) * 64) + std::round(double(volume) * 64);
    return float(std::max(std::min(steps / 64, 1.0), 0.0));
}

std::string volumeReadout(float volume, bool isMuted)
{
    return isMuted ? "Muted" : rounded(double(volume) * 100) + "%";
}

std::string balanceReadout(float balance)
{
    // The same limit as in showsCenterButton, so the button is offered exactly when the text names
    // a side.
    if (std::abs(balance) < 0.02f)
        return "Centered";
    return (balance < 0 ? "Left " : "Right ") + rounded(std::abs(double(balance)) * 100) + "%";
}

bool showsCenterButton(float balance) { return std::abs(balance) >= 0.02f; }

double balanceSnap(double value) { return std::abs(value) < 0.04 ? 0 : value; }

// The smallest non-zero results are 3 and -3, since 2.5 itself rounds away from zero.
double delaySnap(double value) { return std::abs(value) < 2.5 ? 0 : std::round(value); }

std::string delayStatus(float delayMs)
{
    if (std::abs(delayMs) < 0.05f)
        return "Channels aligned";
    return delayMs > 0 ? "Right channel delayed" : "Left channel delayed";
}

bool isDelayOffset(float delayMs) { return std::abs(delayMs) > 0.05f; }

std::string latencyMilliseconds(const LatencyBreakdown& report) { return rounded(report.totalAudioLatencyMs); }

std::vector<std::string> latencyBreakdownItems(const LatencyBreakdown& report)
{
    std::vector<std::string> items { "Capture ~" + rounded(report.upstreamCaptureMs) + " ms" };
    if (report.leftDownstreamMs)
        items.push_back("• L " + rounded(*report.leftDownstreamMs) + " ms");
    if (report.rightDownstreamMs)
        items.push_back("• R " + rounded(*report.rightDownstreamMs) + " ms");
    // The sign is dropped, so -120 also reads "+120". The strict limit keeps out values that would
    // round to "+0".
    if (std::abs(report.appliedInterSpeakerDelayMs) > 0.5f)
        items.push_back("• Sync +" + rounded(std::abs(double(report.appliedInterSpeakerDelayMs))) + " ms");
    return items;
}

} // namespace tandrel::IsolatedRowValues
