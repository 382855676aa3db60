#include "calibration/DirectPathDetector.h"
#include "calibration/MatchedFilterCorrelation.h"
#include "tests/calibration/CalibrationTestSupport.h"
#include "tests/calibration/support/DirectCorrelation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandrel {
namespace {

using namespace testing;

// Correlation magnitudes with a peak `peak` at `at` over a floor of 0.1.
std::vector<float> magnitudes(std::size_t count, std::size_t at, float peak)
{
    std::vector<float> a(count, 0.1f);
    a[at] = peak;
    return a;
}

TEST(DirectPathDetector, NeedsMoreThan32Lags)
{
    // With a unit impulse as reference the correlation is the recording itself.
    std::vector<float> reference(40, 0.0f);
    reference[0] = 1;
    for (const auto& [extra, found] : { std::pair { 32u, true }, std::pair { 31u, false } }) {
        std::vector<float> recording(reference.size() + extra, 0.1f);
        recording[20] = 10;
        const auto result = detectDirectPathArrival(recording, reference, 1000, -100, 100000);
        EXPECT_EQ(result.has_value(), found) << extra + 1 << " lags";
        if (result) {
            EXPECT_DOUBLE_EQ(result->sampleIndex, 20);
        }
    }
    EXPECT_TRUE(locateDirectPath(magnitudes(33, 20, 10), 1000, 0).has_value());
    EXPECT_FALSE(locateDirectPath(magnitudes(32, 20, 10), 1000, 0).has_value());
    // A window that the recording cannot hold, or an inverted one.
    EXPECT_FALSE(detectDirectPathArrival(std::vector<float>(30, 1.0f), reference, 1000, 0, 100).has_value());
    EXPECT_FALSE(detectDirectPathArrival(std::vector<float>(400, 1.0f), reference, 1000, 200, 100).has_value());
}

TEST(DirectPathDetector, SilenceAndWeakPeaksGiveNothing)
{
    EXPECT_FALSE(locateDirectPath(std::vector<float>(100, 0.0f), 1000, 0).has_value());
    EXPECT_FALSE(locateDirectPath(std::vector<float>(100, 1e-6f), 1000, 0).has_value());
    // Noise of 0.1 gives a floor of 0.14826: a peak of 0.88 is below six times that, 0.9 is not.
    EXPECT_FALSE(locateDirectPath(magnitudes(200, 100, 0.88f), 1000, 0).has_value());
    const auto found = locateDirectPath(magnitudes(200, 100, 0.9f), 1000, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->peakToNoiseRatio, 0.9 / (1.4826 * 0.1), 1e-5);
}

TEST(DirectPathDetector, NoiseFloorIsTheUpperMedianAwayFromThePeak)
{
    // Rate 1000: 40 lags on either side of the peak are left out of the floor.
    std::vector<float> a(200, 0.0f);
    for (std::size_t k = 0; k < a.size(); ++k)
        a[k] = k < 100 ? 0.1f : 0.2f;
    a[0] = 5; // peak at 0: lags 41 ... 199 remain, 59 of 0.1 and 100 of 0.2
    auto found = locateDirectPath(a, 1000, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->peakToNoiseRatio, 5 / (1.4826 * 0.2), 1e-4);
    // An even count takes the upper of the two middle values.
    std::vector<float> even(120, 0.0f);
    for (std::size_t k = 0; k < even.size(); ++k)
        even[k] = k % 2 == 0 ? 0.1f : 0.3f;
    even[0] = 5; // 79 values remain beyond 40 lags: 39 of 0.1, 40 of 0.3
    found = locateDirectPath(even, 1000, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->peakToNoiseRatio, 5 / (1.4826 * 0.3), 1e-4);
}

TEST(DirectPathDetector, PeakAtTheStartOfTheWindow)
{
    const auto found = locateDirectPath(magnitudes(100, 0, 10), 1000, 5000);
    ASSERT_TRUE(found.has_value());
    EXPECT_DOUBLE_EQ(found->sampleIndex, 5000); // J = 0, no refinement
}

TEST(DirectPathDetector, EarliestStrongPathBeforeThePeak)
{
    // Rate 1000: the scan covers the 22 lags before the peak at 100, up to lag 98.
    struct Case {
        const char* name;
        std::size_t at;
        float level;
        double expected;
    };
    const Case cases[] = {
        { "strong early path", 85, 6.0f, 85 },
        { "early path below 0.55 of the peak", 85, 5.4f, 100 },
        { "more than 22 ms before", 77, 9.0f, 100 },
        { "right before the peak is not scanned", 99, 9.0f, 100 },
        { "first of two early paths", 80, 6.0f, 80 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = magnitudes(300, 100, 10);
        a[c.at] = c.level;
        if (std::string(c.name) == "first of two early paths")
            a[90] = 9.0f;
        const auto found = locateDirectPath(a, 1000, 0);
        ASSERT_TRUE(found.has_value());
        EXPECT_DOUBLE_EQ(std::round(found->sampleIndex), c.expected); // before refinement
    }
    // A plateau counts as a local maximum (ties allowed): its first lag is taken, and refined by
    // half a lag towards its twin.
    auto plateau = magnitudes(300, 100, 10);
    plateau[90] = plateau[91] = 6.0f;
    EXPECT_DOUBLE_EQ(locateDirectPath(plateau, 1000, 0)->sampleIndex, 90.5);
}

TEST(DirectPathDetector, ParabolicRefinement)
{
    auto a = magnitudes(100, 50, 2.0f);
    a[49] = 1.0f;
    a[51] = 1.5f;
    EXPECT_NEAR(locateDirectPath(a, 1000, 10)->sampleIndex, 60 + (1.5 - 1.0) * 0.5 / (4.0 - 2.5), 1e-9);
    // The last lag has no neighbour above: no refinement.
    EXPECT_DOUBLE_EQ(locateDirectPath(magnitudes(100, 99, 2.0f), 1000, 0)->sampleIndex, 99);
}

TEST(MatchedFilter, FftAgreesWithTheDirectForm)
{
    SimulatedRoom::Description room = twoSpeakerRoom(33.3, 71.7, 44100, 0.4f, 0.7f);
    room.speakers[0].reflections = { { 3.1, 0.5f } };
    room.noise = { 0.05, 11, 60, 0.01f };
    const RoomTake take = recordProbe(room, false);
    const auto& x = take.recording.samples;
    const auto reference = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 520, 2450, 0.022, 1.0f);
    // Windows around the left chirp's arrival (frame 8820 at 44.1 kHz + 33.3 ms), of several sizes.
    const auto arrival = std::size_t(take.recording.originSample + 8820 + 1469);
    for (std::size_t lags : { 33u, 200u, 1000u, 4001u }) {
        SCOPED_TRACE(lags);
        const std::size_t first = arrival - lags / 3;
        const auto fft = correlationMagnitudes(x, first, lags, reference);
        const auto direct = directCorrelationMagnitudes(x, first, lags, reference);
        const float peak = *std::max_element(direct.begin(), direct.end());
        for (std::size_t k = 0; k < lags; ++k)
            ASSERT_NEAR(fft[k], direct[k], 1e-5f * peak) << k;
        const auto a = locateDirectPath(fft, 44100, std::int64_t(first));
        const auto b = locateDirectPath(direct, 44100, std::int64_t(first));
        ASSERT_EQ(a.has_value(), b.has_value());
        if (!a)
            continue;
        EXPECT_NEAR(a->sampleIndex, b->sampleIndex, 1e-3);
        EXPECT_NEAR(a->peakToNoiseRatio, b->peakToNoiseRatio, 1e-3 * b->peakToNoiseRatio);
    }
}

TEST(MatchedFilter, NonFiniteSamplesCountAsZero)
{
    std::vector<float> x(300, 0.0f);
    const std::vector<float> h { 1, -2, 3 };
    x[100] = 1;
    x[50] = std::numeric_limits<float>::quiet_NaN();
    x[150] = -std::numeric_limits<float>::infinity();
    const auto fft = correlationMagnitudes(x, 0, 298, h);
    const auto direct = directCorrelationMagnitudes(x, 0, 298, h);
    for (std::size_t k = 0; k < fft.size(); ++k) {
        const float expected = k == 100 ? 1 : k == 99 ? 2 : k == 98 ? 3 : 0;
        ASSERT_NEAR(fft[k], expected, 1e-9f) << k;
        ASSERT_EQ(direct[k], expected) << k;
    }
}

} // namespace
} // namespace tandrel
