// Stream quality summary and end-to-end latency report.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/FixedText.h"
#include "coordinator/TransmitterControl.h"

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

using Kind = SpeakerTransportKind;

// Works from the transport kind alone, so nothing here is a negotiated format. A side without a
// speaker gives no text, and the matching field of the summary then stays empty.
std::optional<std::string> codecSummary(const std::optional<AirPlaySpeaker>& speaker)
{
    if (!speaker)
        return std::nullopt;
    switch (speaker->transportKind) {
    case Kind::airPlay:
        return "ALAC 16-bit / 44.1 kHz • AirPlay";
    case Kind::bluetooth:
        return "Bluetooth A2DP • Lossy";
    case Kind::wired:
        return "PCM 32-bit Float / 44.1 kHz • " + speaker->transportShortLabel();
    case Kind::localBuiltIn:
        return "PCM 32-bit Float / 44.1 kHz • This Mac";
    }
    // The switch has no default, so a new transport kind needs its own case or falls through to no
    // text here.
    return std::nullopt;
}

// Downstream estimates when nothing was measured; an AirPlay speaker in the pair makes the
// local sides buffer as much as the AirPlay road (frame counts at 44.1 kHz).
double estimatedDownstreamMs(Kind kind, bool pairHasAirPlay)
{
    constexpr double kFramesPerMs = 44.1;
    switch (kind) {
    case Kind::airPlay:
        return 1000.0;
    case Kind::bluetooth:
        // Dividing an int by a double keeps the fraction: 10572 frames give about 239.7 ms beside
        // an AirPlay speaker, and 7404 give about 167.9 ms otherwise.
        return (pairHasAirPlay ? 10572 : 7404) / kFramesPerMs;
    case Kind::wired:
    case Kind::localBuiltIn:
        // Same division: 5280 frames give about 119.7 ms beside an AirPlay speaker, and 1408 give
        // about 31.9 ms without one.
        return (pairHasAirPlay ? 5280 : 1408) / kFramesPerMs;
    }
    return 0;
}

} // namespace

StreamAudioQualitySummary StereoCoordinator::streamQualitySummary() const
{
    const auto left = resolvedSpeaker(StereoChannelSide::left);
    const auto right = resolvedSpeaker(StereoChannelSide::right);
    std::vector<Kind> kinds;
    // During a stream only the connected sides count, so a pair with one side down is described by
    // the side that still plays.
    if (isStreaming_.get()) {
        if (left && transmitter_->isLeftConnected())
            kinds.push_back(left->transportKind);
        if (right && transmitter_->isRightConnected())
            kinds.push_back(right->transportKind);
    }
    // Reached when idle, and also when streaming with neither side connected. The assigned
    // speakers are then described instead, so the idle text is left for the case where no speaker
    // is resolved at all.
    if (kinds.empty()) {
        for (const auto& speaker : {left, right}) {
            if (speaker)
                kinds.push_back(speaker->transportKind);
        }
    }
    auto has = [&](Kind kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
    const bool bluetooth = has(Kind::bluetooth);
    const bool airPlay = has(Kind::airPlay);
    const bool local = has(Kind::wired) || has(Kind::localBuiltIn);

    StreamAudioQualitySummary summary{false, "IDLE", "No speakers assigned", "CoreAudio 32-bit / 44.1 kHz", std::nullopt,
        std::nullopt, "waveform"};
    if (kinds.empty())
        return summary;
    // Both sides get their text even if one is not connected and so missing from kinds. Each
    // branch below replaces the whole summary and must carry these two fields over.
    summary.leftCodecSummary = codecSummary(left);
    summary.rightCodecSummary = codecSummary(right);
    // Bluetooth is tested first because one lossy side is enough to lose the lossless flag.
    // Bluetooth with AirPlay or with a wired speaker gives HYBRID, while wired with built-in
    // counts as local only and gives LOSSLESS.
    if (bluetooth && !airPlay && !local) {
        summary = {false, "BLUETOOTH", "Bluetooth A2DP", "44.1 kHz • macOS AAC / SBC encoder", summary.leftCodecSummary,
            summary.rightCodecSummary, "dot.radiowaves.left.and.right"};
    } else if (bluetooth) {
        summary = {false, "HYBRID", "Hybrid Audio", "Lossless on one side • Bluetooth A2DP on the other",
            summary.leftCodecSummary, summary.rightCodecSummary, "dot.radiowaves.left.and.right"};
    } else if (local && airPlay) {
        summary = {true, "LOSSLESS", "ALAC + Linear PCM", "16-bit / 44.1 kHz AirPlay • 32-bit Float local",
            summary.leftCodecSummary, summary.rightCodecSummary, "waveform.badge.checkmark"};
    } else if (local) {
        summary = {true, "LOSSLESS", "Linear PCM", "32-bit Float / 44.1 kHz • Uncompressed", summary.leftCodecSummary,
            summary.rightCodecSummary, "waveform.badge.checkmark"};
    } else {
        // Only AirPlay is left at this point: kinds is not empty and holds neither a Bluetooth nor
        // a local speaker.
        summary = {true, "LOSSLESS", "Apple ALAC", "16-bit / 44.1 kHz • AirPlay", summary.leftCodecSummary,
            summary.rightCodecSummary, "hifispeaker.2.fill"};
    }
    return summary;
}

EndToEndLatencyReport StereoCoordinator::latencyReport(float interSpeakerDelayMs) const
{
    const auto left = resolvedSpeaker(StereoChannelSide::left);
    const auto right = resolvedSpeaker(StereoChannelSide::right);
    // Decided from the whole pair before either side is estimated, since an AirPlay speaker on one
    // side changes the estimate of the other.
    const bool pairHasAirPlay = (left && left->transportKind == Kind::airPlay)
        || (right && right->transportKind == Kind::airPlay);
    const auto calibration = currentPairCalibration();
    const auto& measured = measuredSpeakerLatenciesMs_.get();

    EndToEndLatencyReport report;
    report.appliedInterSpeakerDelayMs = interSpeakerDelayMs;
    // Tries the measured latency of this speaker, then the pair's calibration profile, then an
    // estimate. It also writes to the report: one side with a measured or stored figure is enough
    // to set isMeasured, even if the other side is estimated.
    auto downstream = [&](const std::optional<AirPlaySpeaker>& speaker, bool isLeft) -> std::optional<double> {
        if (!speaker)
            return std::nullopt;
        if (auto found = measured.find(speaker->id()); found != measured.end()) {
            report.isMeasured = true;
            return found->second;
        }
        if (calibration) {
            // A swapped profile measured this speaker on the other side.
            const bool profileLeft = isLeft != calibration->isSwapped;
            const auto& stored = profileLeft ? calibration->profile.leftDownstreamLatencyMs
                                             : calibration->profile.rightDownstreamLatencyMs;
            if (stored) {
                report.isMeasured = true;
                return stored;
            }
        }
        return estimatedDownstreamMs(speaker->transportKind, pairHasAirPlay);
    };
    report.leftDownstreamMs = downstream(left, true);
    report.rightDownstreamMs = downstream(right, false);

    const double delay = interSpeakerDelayMs;
    // A positive delay holds back the right side and a negative one the left. With 1000 ms left,
    // 240 ms right and a delay of +760, both paths come to 1000 ms; with -100 the left path
    // becomes 1100 ms.
    const double leftPath = report.leftDownstreamMs.value_or(0) + std::max(-delay, 0.0);
    const double rightPath = report.rightDownstreamMs.value_or(0) + std::max(delay, 0.0);
    double slowest = 0;
    // A side without a speaker must not count, because its path would still contain the delay.
    // With only a left speaker at 31.9 ms and a delay of +200, the right path reads 200 but the
    // slowest is 31.9. With no speaker it stays 0.
    if (report.leftDownstreamMs && report.rightDownstreamMs)
        slowest = std::max(leftPath, rightPath);
    else if (report.leftDownstreamMs)
        slowest = leftPath;
    else if (report.rightDownstreamMs)
        slowest = rightPath;
    report.totalAudioLatencyMs = slowest + report.upstreamCaptureMs;
    // Stored latencies are bounded when read; the clamp keeps the conversion defined whatever they hold.
    constexpr double kMaxReportedMs = 1e9;
    // The sign is turned, so a total of 1020.4 ms is reported as -1020. The limit of 1e9 fits a
    // 32-bit int, which makes the cast after rounding lossless.
    report.recommendedVideoDelayMs
        = -static_cast<int>(std::lround(std::clamp(report.totalAudioLatencyMs, -kMaxReportedMs, kMaxReportedMs)));
    report.copyableMillisecondsString = std::to_string(report.recommendedVideoDelayMs);
    // The divisor is a double so that -1020 becomes -1.02 and not the whole number -1.
    report.copyableSecondsString = fixedText(report.recommendedVideoDelayMs / 1000.0, 3);
    report.formattedVideoDelaySummary
        = report.copyableMillisecondsString + " ms (" + report.copyableSecondsString + " s)";
    return report;
}

EndToEndLatencyReport StereoCoordinator::currentLatencyReport() const
{
    return latencyReport(dsp_->interSpeakerDelayMs.get());
}

std::string StereoCoordinator::formatDelayMs(float delayMs)
{
    const double value = delayMs;
    // Small values of either sign lose their sign here: 0.4 and -0.4 both give "0 ms".
    if (std::fabs(value) < 0.45)
        return "0 ms";
    // Only the plus is added by hand, as a negative number brings its own minus.
    const std::string prefix = value > 0 ? "+" : "";
    const double nearest = std::round(value); // halves away from zero
    // Values within 0.05 of a whole number are shown without a decimal. 12.04 gives "+12 ms", 12.3
    // gives "+12.3 ms", and 0.47 is too far from 0 and goes on to the one-decimal form.
    if (std::fabs(value - nearest) <= 0.05)
        return prefix + fixedText(nearest, 0) + " ms"; // no integer conversion: any float is a whole number here
    return prefix + fixedText(value, 1) + " ms";
}

} // namespace tandrel
