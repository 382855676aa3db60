#include "calibration/DirectPathDetector.h"
#include "calibration/MatchedFilterCorrelation.h"
#include "tests/calibration/CalibrationTestSupport.h"
#include "tests/calibration/support/DirectCorrelation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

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

// The detector on magnitudes that serve as their own envelope, with no edge offset.
std::optional<MatchedPeakResult> locate(std::vector<float> a, double rate, std::int64_t firstLag)
{
    const std::vector<float> envelope = a;
    return locateDirectPath(a, envelope, rate, firstLag, 0);
}

// A window whose correlation and envelope are triangular lobes of half-width 4 lags over a floor
// of 0.1: an envelope falls to half of a lobe's top 2 lags before it, the edge offset used here.
struct Lobes {
    std::vector<float> a = std::vector<float>(300, 0.1f);

    Lobes& at(std::size_t centre, float top)
    {
        for (int d = -3; d <= 3; ++d) {
            float& v = a[std::size_t(int(centre) + d)];
            v = std::max(v, top * float(4 - std::abs(d)) / 4);
        }
        return *this;
    }
    std::optional<MatchedPeakResult> locate() const
    {
        std::vector<float> magnitude = a;
        return locateDirectPath(magnitude, a, 1000, 0, 2);
    }
};

TEST(DirectPathDetector, NeedsMoreThan32Lags)
{
    // With a unit impulse as reference the correlation is the recording itself.
    std::vector<float> reference(40, 0.0f);
    reference[0] = 1;
    const DirectPathDetector detector(reference, 1000);
    for (const auto& [extra, found] : { std::pair { 32u, true }, std::pair { 31u, false } }) {
        std::vector<float> recording(reference.size() + extra, 0.1f);
        recording[20] = 10;
        const auto result = detector.detect(recording, -100, 100000);
        EXPECT_EQ(result.has_value(), found) << extra + 1 << " lags";
        if (result) {
            EXPECT_NEAR(result->sampleIndex, 20, 0.1);
        }
    }
    EXPECT_TRUE(locate(magnitudes(33, 20, 10), 1000, 0).has_value());
    EXPECT_FALSE(locate(magnitudes(32, 20, 10), 1000, 0).has_value());
    // A window that the recording cannot hold, or an inverted one.
    EXPECT_FALSE(detector.detect(std::vector<float>(30, 1.0f), 0, 100).has_value());
    EXPECT_FALSE(detector.detect(std::vector<float>(400, 1.0f), 200, 100).has_value());
}

TEST(DirectPathDetector, SilenceAndWeakPeaksGiveNothing)
{
    EXPECT_FALSE(locate(std::vector<float>(100, 0.0f), 1000, 0).has_value());
    EXPECT_FALSE(locate(std::vector<float>(100, 1e-6f), 1000, 0).has_value());
    // Noise of 0.1 gives a floor of 0.14826: a peak of 0.88 is below six times that, 0.9 is not.
    EXPECT_FALSE(locate(magnitudes(200, 100, 0.88f), 1000, 0).has_value());
    const auto found = locate(magnitudes(200, 100, 0.9f), 1000, 0);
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
    auto found = locate(a, 1000, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->peakToNoiseRatio, 5 / (1.4826 * 0.2), 1e-4);
    // An even count takes the upper of the two middle values.
    std::vector<float> even(120, 0.0f);
    for (std::size_t k = 0; k < even.size(); ++k)
        even[k] = k % 2 == 0 ? 0.1f : 0.3f;
    even[0] = 5; // 79 values remain beyond 40 lags: 39 of 0.1, 40 of 0.3
    found = locate(even, 1000, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->peakToNoiseRatio, 5 / (1.4826 * 0.3), 1e-4);
}

TEST(DirectPathDetector, PeakAtTheStartOfTheWindow)
{
    const auto found = locate(magnitudes(100, 0, 10), 1000, 5000);
    ASSERT_TRUE(found.has_value());
    EXPECT_DOUBLE_EQ(found->sampleIndex, 5000); // no edge before it: the peak itself
}

TEST(DirectPathDetector, EarliestStrongPathBeforeThePeak)
{
    // Rate 1000: the scan covers the 22 lags before the strongest peak at 100 and the lobe
    // around it.
    struct Case {
        const char* name;
        Lobes lobes;
        double expected;
    };
    const Case cases[] = {
        { "strong early path", Lobes().at(100, 10).at(85, 6.0f), 85 },
        { "early path below 0.55 of the peak", Lobes().at(100, 10).at(85, 5.4f), 100 },
        { "more than 22 ms before", Lobes().at(100, 10).at(77, 9.0f), 100 },
        { "first of two early paths", Lobes().at(100, 10).at(80, 6.0f).at(90, 9.0f), 80 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = c.lobes.locate();
        ASSERT_TRUE(found.has_value());
        EXPECT_NEAR(found->sampleIndex, c.expected, 1e-6);
    }
    // The envelope's top after the strongest carrier lobe: the arrival is timed from that top.
    std::vector<float> magnitude = Lobes().at(101, 11).a;
    magnitude[100] = 12; // the strongest |c|, on the envelope's rising side
    const std::vector<float> envelope = Lobes().at(101, 12).a;
    EXPECT_NEAR(locateDirectPath(magnitude, envelope, 1000, 0, 2)->sampleIndex, 101, 1e-6);
}

TEST(DirectPathDetector, LeadingEdgeBetweenLags)
{
    // A smooth lobe whose top lies between lags: the edge, found between two lags, moves with it.
    for (double centre : { 50.0, 50.3, 50.5, 50.8 }) {
        SCOPED_TRACE(centre);
        std::vector<float> envelope(120);
        const double width = 5; // a Gaussian: half of its top 5 * sqrt(2 ln 2) lags before it
        for (std::size_t k = 0; k < envelope.size(); ++k)
            envelope[k] = float(std::exp(-0.5 * std::pow((double(k) - centre) / width, 2)));
        std::vector<float> magnitude = envelope;
        const auto found = locateDirectPath(magnitude, envelope, 1000, 10, width * std::sqrt(2 * std::log(2.0)));
        ASSERT_TRUE(found.has_value());
        EXPECT_NEAR(found->sampleIndex, 10 + centre, 0.02);
    }
}

TEST(MatchedFilter, FftAgreesWithTheDirectForm)
{
    SimulatedRoom::Description room = twoSpeakerRoom(33.3, 71.7, 44100, 0.4f, 0.7f);
    room.speakers[0].reflections = { { 3.1, 0.5f } };
    room.noise = { 0.05, 11, 60, 0.01f };
    const RoomTake take = recordProbe(room, false);
    const auto& x = take.recording.samples;
    const auto reference = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 520, 2450, 0.022, 1.0f);
    const MatchedFilterCorrelation filter(reference);
    // Windows around the left chirp's arrival (frame 8820 at 44.1 kHz + 33.3 ms), of several sizes.
    const auto arrival = std::size_t(take.recording.originSample + 8820 + 1469);
    for (std::size_t lags : { 33u, 200u, 1000u, 4001u }) {
        SCOPED_TRACE(lags);
        const std::size_t first = arrival - lags / 3;
        const auto found = filter.correlate(x, first, lags);
        std::vector<float> fft(found.magnitude.begin(), found.magnitude.end());
        const std::vector<float> envelope(found.envelope.begin(), found.envelope.end());
        auto direct = directCorrelationMagnitudes(x, first, lags, reference);
        const float peak = *std::max_element(direct.begin(), direct.end());
        for (std::size_t k = 0; k < lags; ++k)
            ASSERT_NEAR(fft[k], direct[k], 1e-5f * peak) << k;
        const auto a = locateDirectPath(fft, envelope, 44100, std::int64_t(first), 0);
        const auto b = locateDirectPath(direct, envelope, 44100, std::int64_t(first), 0);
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
    const MatchedFilterCorrelation filter(h);
    const auto fft = filter.correlate(x, 0, 298).magnitude;
    const auto direct = directCorrelationMagnitudes(x, 0, 298, h);
    for (std::size_t k = 0; k < fft.size(); ++k) {
        const float expected = k == 100 ? 1 : k == 99 ? 2 : k == 98 ? 3 : 0;
        ASSERT_NEAR(fft[k], expected, 1e-9f) << k;
        ASSERT_EQ(direct[k], expected) << k;
    }
}

TEST(MatchedFilter, EnvelopeDoesNotDependOnWhereTheBlocksFall)
{
    // A window of several transform blocks, and the same lags again from a window that starts
    // elsewhere, so that every block edge falls on other lags: the Hilbert part must not wrap.
    SimulatedRoom::Description room = twoSpeakerRoom(21.7, 48.2, 44100, 0.6f, 0.5f);
    room.speakers[0].reflections = { { 1.7, 0.6f } };
    room.noise = { 0.02, 5, 50, 0.02f };
    const RoomTake take = recordProbe(room, false);
    const auto reference = AcousticSyncCalibrator::generateLogChirp(44100, 0.15, 520, 2450, 0.022, 1.0f);
    const MatchedFilterCorrelation filter(reference);
    const std::size_t lags = 3 * filter.transformLength();
    const std::size_t shift = filter.transformLength() / 3 + 17;
    const auto whole = filter.correlate(take.recording.samples, 1000, lags);
    const std::vector<float> first(whole.envelope.begin(), whole.envelope.end());
    const auto shifted = filter.correlate(take.recording.samples, 1000 + shift, lags - shift);
    const float peak = *std::max_element(first.begin(), first.end());
    ASSERT_GT(peak, 1.0f);
    for (std::size_t k = 0; k + shift < lags; ++k)
        ASSERT_NEAR(shifted.envelope[k], first[k + shift], 1e-4f * peak) << k;
}

TEST(MatchedFilter, LoneChirpEnvelopePeaksAsHighAsItsCorrelation)
{
    for (const auto& [rate, f0, f1] : { std::tuple { 48000.0, 520.0, 2450.0 }, std::tuple { 44100.0, 3100.0, 680.0 } }) {
        SCOPED_TRACE(f0);
        const auto chirp = AcousticSyncCalibrator::generateLogChirp(rate, 0.15, f0, f1, 0.022, 1.0f);
        std::vector<float> x(3 * chirp.size(), 0.0f);
        std::copy(chirp.begin(), chirp.end(), x.begin() + std::ptrdiff_t(chirp.size()));
        const MatchedFilterCorrelation filter(chirp);
        const auto found = filter.correlate(x, 0, 2 * chirp.size() + 1);
        const float envelopePeak = *std::max_element(found.envelope.begin(), found.envelope.end());
        EXPECT_NEAR(envelopePeak, found.magnitude[chirp.size()], 1e-3f * envelopePeak);
        EXPECT_EQ(std::max_element(found.envelope.begin(), found.envelope.end()) - found.envelope.begin(),
            std::ptrdiff_t(chirp.size()));
    }
}

} // namespace
} // namespace tandrel
