#include "calibration/DirectPathDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tandrel {

namespace {

constexpr std::int64_t kMinimumLags = 33;
constexpr float kSilentPeak = 1e-6f;
constexpr float kMinimumPeakToNoise = 6;
constexpr double kNoiseExclusionSec = 0.04; // around the peak, left out of the noise floor
constexpr std::size_t kMinimumNoiseValues = 32;
constexpr double kEarlyPathSec = 0.022; // how far before the peak a direct path is looked for
constexpr float kEarlyPathOfPeak = 0.55f;
constexpr float kEarlyPathOfNoise = 5.5f;
// The envelope's top can lie a little after the strongest carrier lobe (or, with a reflection
// merged into it, further on).
constexpr double kLobeReachSec = 0.001;
constexpr double kEdgeOfPeak = 0.5;

// The upper median of the magnitudes farther than `exclusion` from the peak (all of them when
// fewer than 32 remain), times 1.4826. Reorders `a`.
float noiseFloor(std::span<float> a, std::int64_t peak, std::int64_t exclusion)
{
    const auto n = std::int64_t(a.size());
    const std::int64_t below = std::clamp<std::int64_t>(peak - exclusion, 0, n);
    const std::int64_t above = std::clamp<std::int64_t>(peak + exclusion + 1, 0, n);
    auto count = std::size_t(below + (n - above));
    if (count < kMinimumNoiseValues) {
        count = a.size();
    } else {
        std::copy(a.begin() + above, a.end(), a.begin() + below);
    }
    const auto middle = a.begin() + std::ptrdiff_t(count / 2);
    std::nth_element(a.begin(), middle, a.begin() + std::ptrdiff_t(count));
    return std::max(1.4826f * *middle, 1e-7f);
}

// The envelope's top around a local maximum, between lags: the vertex of the parabola through
// it and its neighbours.
double topOfLobe(std::span<const float> envelope, std::int64_t peak)
{
    const double at = envelope[std::size_t(peak)];
    if (peak < 1 || peak + 1 >= std::int64_t(envelope.size()))
        return at;
    const double below = envelope[std::size_t(peak - 1)];
    const double above = envelope[std::size_t(peak + 1)];
    const double d = 2 * at - below - above;
    return d > 1e-12 ? at + (above - below) * (above - below) / (8 * d) : at;
}

// Where the envelope, walking back from the arrival's peak, first falls below half of its top:
// between two lags, by linear interpolation. None when it stays above up to the window's start.
std::optional<double> leadingEdge(std::span<const float> envelope, std::int64_t peak)
{
    const double level = kEdgeOfPeak * topOfLobe(envelope, peak);
    for (std::int64_t i = peak; i > 0; --i) {
        const double before = envelope[std::size_t(i - 1)];
        if (before < level) {
            const double at = envelope[std::size_t(i)];
            return double(i - 1) + (level - before) / (at - before);
        }
    }
    return std::nullopt;
}

} // namespace

LagWindow clampedLagWindow(std::size_t recordingLength, std::size_t referenceLength, std::int64_t s0, std::int64_t s1)
{
    if (referenceLength > recordingLength)
        return {};
    s1 = std::min(s1, std::int64_t(recordingLength - referenceLength));
    s0 = std::max<std::int64_t>(s0, 0);
    return s1 < s0 ? LagWindow {} : LagWindow { s0, s1 - s0 + 1 };
}

std::optional<MatchedPeakResult> locateDirectPath(std::span<float> magnitude, std::span<const float> envelope,
    double sampleRate, std::int64_t firstLag, double edgeToPeakSamples)
{
    const auto n = std::int64_t(magnitude.size());
    if (n < kMinimumLags || envelope.size() != magnitude.size())
        return std::nullopt;
    const auto peakAt = std::max_element(magnitude.begin(), magnitude.end()); // the first of equal maxima
    const std::int64_t K = peakAt - magnitude.begin();
    const float P = *peakAt;
    if (!(P > kSilentPeak))
        return std::nullopt;

    const float Z = noiseFloor(magnitude, K, std::int64_t(std::round(sampleRate * kNoiseExclusionSec)));
    const float Q = P / Z;
    if (!(Q >= kMinimumPeakToNoise))
        return std::nullopt;

    // A reflection can be louder than the direct sound: take the first envelope peak that still
    // reaches most of the strongest peak in the 22 ms before it. The envelope has one peak per
    // arrival, where the correlation itself has one per carrier cycle.
    const float T = std::max(kEarlyPathOfPeak * P, kEarlyPathOfNoise * Z);
    const std::int64_t j0 = std::max<std::int64_t>(K - std::int64_t(std::round(sampleRate * kEarlyPathSec)), 1);
    const std::int64_t j1 = std::min(K + std::int64_t(std::round(sampleRate * kLobeReachSec)), n - 2);
    std::int64_t J = K;
    for (std::int64_t j = j0; j <= j1; ++j) {
        const float v = envelope[std::size_t(j)];
        if (v >= T && v >= envelope[std::size_t(j - 1)] && v >= envelope[std::size_t(j + 1)]) {
            J = j;
            break;
        }
    }

    // Reflections that follow within the envelope's width move its peak but hardly its rise.
    const auto edge = leadingEdge(envelope, J);
    const double index = edge ? *edge + edgeToPeakSamples : double(J);
    return MatchedPeakResult { double(firstLag) + index, double(Q) };
}

DirectPathDetector::DirectPathDetector(std::span<const float> reference, double sampleRate)
    : filter_(reference)
    , sampleRate_(sampleRate)
{
    // The chirp alone, surrounded by silence: its arrival is known, so the distance from the
    // edge the detector finds to it is this chirp's own.
    const std::size_t N = reference.size();
    std::vector<float> alone(3 * N, 0.0f);
    std::copy(reference.begin(), reference.end(), alone.begin() + std::ptrdiff_t(N));
    const auto lags = filter_.correlate(alone, 0, 2 * N + 1);
    if (const auto found = locateDirectPath(lags.magnitude, lags.envelope, sampleRate, 0, 0))
        edgeToPeak_ = double(N) - found->sampleIndex;
}

std::optional<MatchedPeakResult> DirectPathDetector::detect(
    std::span<const float> recording, std::int64_t s0, std::int64_t s1) const
{
    const LagWindow window = clampedLagWindow(recording.size(), filter_.referenceLength(), s0, s1);
    if (window.count < kMinimumLags)
        return std::nullopt;
    const auto lags = filter_.correlate(recording, std::size_t(window.first), std::size_t(window.count));
    return locateDirectPath(lags.magnitude, lags.envelope, sampleRate_, window.first, edgeToPeak_);
}

} // namespace tandrel
