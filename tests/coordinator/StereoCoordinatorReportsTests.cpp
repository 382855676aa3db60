/*
 * Checks the texts and figures the coordinator reports about its stream: the quality badge, the
 * latency estimate with its suggested video delay, and the formatting of delays. The reports
 * follow the speakers listed and assigned at the moment of the call, so the tests change those and
 * ask the same coordinator again. Latency also depends on measured values and calibrations, which
 * take the place of the estimates.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"
#include "tests/support/CommaDecimalLocale.h"

#include <gmock/gmock.h>

#include <limits>

namespace tandrel::testing {
namespace {

using Kind = SpeakerTransportKind;
using ReportsTest = StreamingFixture;

TEST_F(ReportsTest, QualitySummaryRows)
{
    struct Case {
        std::optional<Kind> left;
        std::optional<Kind> right;
        std::string badge;
        std::string headline;
        bool lossless;
        std::string symbol;
    };
    // A nullopt side means that no speaker is assigned there. The last row has to keep an AirPlay
    // speaker on the left, because the check after the loop reads the left codec line it leaves
    // behind.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "IDLE", "No speakers assigned", false, "waveform"},
        {Kind::bluetooth, std::nullopt, "BLUETOOTH", "Bluetooth A2DP", false, "dot.radiowaves.left.and.right"},
        {Kind::bluetooth, Kind::airPlay, "HYBRID", "Hybrid Audio", false, "dot.radiowaves.left.and.right"},
        {Kind::airPlay, Kind::localBuiltIn, "LOSSLESS", "ALAC + Linear PCM", true, "waveform.badge.checkmark"},
        {Kind::wired, Kind::localBuiltIn, "LOSSLESS", "Linear PCM", true, "waveform.badge.checkmark"},
        {Kind::airPlay, Kind::airPlay, "LOSSLESS", "Apple ALAC", true, "hifispeaker.2.fill"},
    };
    auto& c = create();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.headline);
        std::vector<AirPlaySpeaker> listed;
        if (test.left)
            listed.push_back(makeSpeaker("L", *test.left));
        if (test.right)
            listed.push_back(makeSpeaker("R", *test.right));
        discovery_->setSpeakers(listed);
        assign(test.left ? std::optional<std::string>("L") : std::nullopt,
            test.right ? std::optional<std::string>("R") : std::nullopt);
        const auto summary = c.streamQualitySummary();
        EXPECT_EQ(summary.shortBadgeLabel, test.badge);
        EXPECT_EQ(summary.headlineTitle, test.headline);
        EXPECT_EQ(summary.isLossless, test.lossless);
        EXPECT_EQ(summary.symbolName, test.symbol);
        EXPECT_EQ(summary.leftCodecSummary.has_value(), test.left.has_value());
        EXPECT_EQ(summary.rightCodecSummary.has_value(), test.right.has_value());
    }
    EXPECT_EQ(c.streamQualitySummary().leftCodecSummary, "ALAC 16-bit / 44.1 kHz • AirPlay");
}

TEST_F(ReportsTest, WhileStreamingOnlyTheConnectedSidesCount)
{
    discovery_->setSpeakers({makeSpeaker("L", Kind::bluetooth), makeSpeaker("R", Kind::airPlay)});
    assign("L", "R");
    auto& c = create();
    startAndComplete(c);
    // Just the left side is marked as connected, so the badge is BLUETOOTH, where the same two
    // speakers give HYBRID in the table above when nothing is streaming.
    transmitter_->leftConnected = true;
    const auto summary = c.streamQualitySummary();
    EXPECT_EQ(summary.shortBadgeLabel, "BLUETOOTH");
    EXPECT_EQ(summary.rightCodecSummary, "ALAC 16-bit / 44.1 kHz • AirPlay"); // lines come from the speakers
}

TEST_F(ReportsTest, LatencyReports)
{
    auto& c = create();
    auto report = c.latencyReport(0);
    EXPECT_FALSE(report.leftDownstreamMs || report.rightDownstreamMs);
    // With no speakers the total is the fixed 14.7 ms. The video delay is its negative, rounded to
    // whole milliseconds: -14.7 becomes -15, or -0.015 s.
    EXPECT_DOUBLE_EQ(report.totalAudioLatencyMs, 14.7);
    EXPECT_EQ(report.recommendedVideoDelayMs, -15);
    EXPECT_EQ(report.copyableMillisecondsString, "-15");
    EXPECT_EQ(report.copyableSecondsString, "-0.015");
    EXPECT_EQ(report.formattedVideoDelaySummary, "-15 ms (-0.015 s)");
    EXPECT_FALSE(report.isMeasured);

    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    report = c.latencyReport(0);
    EXPECT_DOUBLE_EQ(report.totalAudioLatencyMs, 1014.7);
    EXPECT_EQ(report.formattedVideoDelaySummary, "-1015 ms (-1.015 s)");
    // The sign picks the side that is held back: positive delays the right, negative the left. The
    // total follows the slower side, so both give 14.7 + 1000 + 20 = 1034.7, while the breakdown
    // keeps the sign.
    EXPECT_DOUBLE_EQ(c.latencyReport(20).totalAudioLatencyMs, 1034.7); // through the right side
    EXPECT_DOUBLE_EQ(c.latencyReport(-20).totalAudioLatencyMs, 1034.7); // through the left side
    EXPECT_EQ(c.latencyReport(-20).breakdown(), (LatencyBreakdown{14.7, 1000.0, 1000.0, -20.0f, 1034.7}));
    c.dsp()->interSpeakerDelayMs.set(-20);
    EXPECT_EQ(c.currentLatencyReport().appliedInterSpeakerDelayMs, -20.0f);

    // One measured side is enough for isMeasured; the left keeps its estimate of 1000 ms.
    c.setMeasuredSpeakerLatenciesMs({{"R", 300.0}});
    report = c.latencyReport(0);
    EXPECT_TRUE(report.isMeasured);
    EXPECT_EQ(report.rightDownstreamMs, 300.0);
    EXPECT_EQ(report.leftDownstreamMs, 1000.0);

    // A built-in output beside an AirPlay speaker buffers as the AirPlay road does.
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("B", Kind::localBuiltIn)});
    assign("L", "B");
    // The figure for the same built-in output depends on its partner: about 119.7 ms beside
    // AirPlay, and about 31.9 ms beside a wired speaker.
    EXPECT_NEAR(*c.latencyReport(0).rightDownstreamMs, 119.727891156, 1e-6);
    discovery_->setSpeakers({makeSpeaker("W", Kind::wired), makeSpeaker("B", Kind::localBuiltIn)});
    assign("W", "B");
    EXPECT_NEAR(*c.latencyReport(0).rightDownstreamMs, 31.927437641, 1e-6);

    // A calibration measured with the sides the other way round gives each speaker its own value.
    c.setMeasuredSpeakerLatenciesMs({});
    // B has 40 ms and W has 60 ms, but W is now on the left, so left must read 60 and right 40.
    // The measurements were cleared first, so isMeasured comes from the calibration.
    c.setCalibratedProfiles({{"B||W", {"B", "W", 0, {}, "Mic", 40.0, 60.0}}});
    report = c.latencyReport(0);
    EXPECT_TRUE(report.isMeasured);
    EXPECT_EQ(report.leftDownstreamMs, 60.0);
    EXPECT_EQ(report.rightDownstreamMs, 40.0);
}

// The shell may switch LC_NUMERIC to a comma-decimal locale; the texts keep their point.
TEST_F(ReportsTest, TextsKeepTheirDecimalPointUnderACommaLocale)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    auto& c = create();
    const CommaDecimalNumerics locale;
    if (!locale.active())
        GTEST_SKIP() << CommaDecimalNumerics::unavailable;
    // Without this the test could pass while numbers were still being written with a point. The
    // report and the texts are built afterwards, under the comma locale.
    ASSERT_TRUE(CommaDecimalNumerics::writesDecimalComma());
    const auto report = c.latencyReport(0);
    const std::pair<std::string, std::string> cases[] = {
        {StereoCoordinator::formatDelayMs(12.3f), "+12.3 ms"},
        {StereoCoordinator::formatDelayMs(-7.5f), "-7.5 ms"},
        {StereoCoordinator::formatDelayMs(0.5f), "+0.5 ms"},
        {report.copyableSecondsString, "-1.015"},
        {report.formattedVideoDelaySummary, "-1015 ms (-1.015 s)"},
        {c.latencyReport(-20).copyableSecondsString, "-1.035"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(text, expected);
}

TEST(FormatDelayMs, Cases)
{
    // Values round to one decimal and a trailing zero is dropped: -7.96 becomes -8.0, then "-8
    // ms". Near zero the text is plain "0 ms" without a sign; 0.44 falls in that band although it
    // would round to 0.4, while 0.5 does not.
    const std::pair<float, std::string> cases[] = {
        {0.44f, "0 ms"}, {-0.44f, "0 ms"}, {12.02f, "+12 ms"}, {12.3f, "+12.3 ms"}, {-7.96f, "-8 ms"},
        {-7.5f, "-7.5 ms"}, {0.5f, "+0.5 ms"}, {2500.0f, "+2500 ms"},
        // Beyond any integer type: written whole, never converted.
        {1e38f, "+99999996802856924650656260769173209088 ms"}, {-1e38f, "-99999996802856924650656260769173209088 ms"},
        {std::numeric_limits<float>::infinity(), "+inf ms"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(StereoCoordinator::formatDelayMs(value), text) << value;
}

} // namespace
} // namespace tandrel::testing
