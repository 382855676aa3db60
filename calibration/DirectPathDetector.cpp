#include "calibration/DirectPathDetector.h"

#include "calibration/MatchedFilterCorrelation.h"

#include <algorithm>
#include <cmath>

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

float noiseFloor(const std::vector<float>& a, std::int64_t peak, std::int64_t exclusion)
{
    std::vector<float> values;
    values.reserve(a.size());
    for (std::int64_t k = 0; k < std::int64_t(a.size()); ++k)
        if (std::abs(k - peak) > exclusion)
            values.push_back(a[std::size_t(k)]);
    if (values.size() < kMinimumNoiseValues)
        values = a;
    // The upper median: the element at count / 2 of the sorted values.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return std::max(1.4826f * *middle, 1e-7f);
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

std::optional<MatchedPeakResult> locateDirectPath(std::vector<float> a, double sampleRate, std::int64_t firstLag)
{
    const auto n = std::int64_t(a.size());
    if (n < kMinimumLags)
        return std::nullopt;
    const auto peakAt = std::max_element(a.begin(), a.end()); // the first of equal maxima
    const std::int64_t K = peakAt - a.begin();
    const float P = *peakAt;
    if (!(P > kSilentPeak))
        return std::nullopt;

    const float Z = noiseFloor(a, K, std::int64_t(std::round(sampleRate * kNoiseExclusionSec)));
    const float Q = P / Z;
    if (!(Q >= kMinimumPeakToNoise))
        return std::nullopt;

    // A reflection can be louder than the direct sound: take the first local maximum that still
    // reaches most of the peak in the 22 ms before it.
    std::int64_t J = K;
    const std::int64_t j0 = std::max<std::int64_t>(K - std::int64_t(std::round(sampleRate * kEarlyPathSec)), 1);
    const float T = std::max(kEarlyPathOfPeak * P, kEarlyPathOfNoise * Z);
    for (std::int64_t j = j0; j <= K - 2; ++j) {
        const float v = a[std::size_t(j)];
        if (v >= T && v >= a[std::size_t(j - 1)] && v >= a[std::size_t(j + 1)]) {
            J = j;
            break;
        }
    }

    double offset = 0;
    if (J >= 1 && J + 1 < n) {
        const double below = a[std::size_t(J - 1)];
        const double at = a[std::size_t(J)];
        const double above = a[std::size_t(J + 1)];
        const double d = 2 * at - below - above;
        if (d > 1e-12)
            offset = std::clamp((above - below) * 0.5 / d, -0.5, 0.5);
    }
    return MatchedPeakResult { double(firstLag + J) + offset, double(Q) };
}

std::optional<MatchedPeakResult> detectDirectPathArrival(std::span<const float> recording,
    std::span<const float> reference, double sampleRate, std::int64_t s0, std::int64_t s1)
{
    const LagWindow window = clampedLagWindow(recording.size(), reference.size(), s0, s1);
    if (window.count < kMinimumLags)
        return std::nullopt;
    return locateDirectPath(
        correlationMagnitudes(recording, std::size_t(window.first), std::size_t(window.count), reference),
        sampleRate, window.first);
}

} // namespace tandrel
