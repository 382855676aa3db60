/*
 * Checks that numbers in the reports, the support mail and the JSON keep a decimal point under the
 * CommaDecimalLocale fixture. The first test pins the rounding of the format helpers one by one;
 * the other two run a whole snapshot through the encoder and the report writers.
 */
#include "diagnostics/DiagnosticReportText.h"
#include "diagnostics/ReportNumberFormat.h"
#include "support/SnapshotFixtures.h"
#include "tests/support/CommaDecimalLocale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tandrel {
namespace {

using testing::CommaDecimalLocale;

TEST_F(CommaDecimalLocale, NumbersKeepAPointAndRoundAsPrintfWould)
{
    struct Case {
        std::string text;
        const char* expected;
    };
    // roundedText takes halves away from zero (12.5 gives 13), truncatedText cuts toward zero, and
    // fixedText with true puts a plus before non-negative values. The sign survives rounding to
    // zero: -0.001 gives "-0.00".
    const Case cases[] = {
        { roundedText(12.5), "13" },
        { roundedText(-12.5), "-13" },
        { roundedText(212.4), "212" },
        { roundedText(-0.4), "-0" },
        { truncatedText(99.9), "99" },
        { truncatedText(-99.9), "-99" },
        { truncatedText(44100.0), "44100" },
        { fixedText(0.0, 2, true), "+0.00" },
        { fixedText(-0.0, 2, true), "-0.00" },
        { fixedText(-0.001, 2, true), "-0.00" },
        { fixedText(0.25f, 2, true), "+0.25" },
        { fixedText(-1.0f, 2, true), "-1.00" },
        { fixedText(-144.0f, 2) + " dB", "-144.00 dB" },
        { fixedText(-3.0103f, 2), "-3.01" },
        { fixedText(-26.25f, 1), "-26.2" }, // ties to even on the exact binary value, like printf
        { fixedText(-12.5f, 1, true) + " ms", "-12.5 ms" },
        { fixedText(2500.0f, 1, true), "+2500.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

// Uses the same golden file as the snapshot tests, so a single byte that depends on the locale
// fails here.
TEST_F(CommaDecimalLocale, TheJSONDocumentKeepsItsDecimalPoints)
{
    auto snapshot = test::streamingPairSnapshot();
    auto json = encodeJSON(snapshot);
    ASSERT_TRUE(json.ok());
    test::expectGolden("streaming_pair.json", *json);
}

TEST_F(CommaDecimalLocale, ReportsWriteNoDecimalComma)
{
    const auto snapshot = test::streamingPairSnapshot();
    const auto report = markdownReport(snapshot, "Ready to stream", "{}");
    // From the fixture: -26.25 is a tie and becomes -26.2, the gains -4.3403 and -1.9802 become
    // -4.34 and -1.98, and a latency of 212.4 becomes 212.
    EXPECT_THAT(report, ::testing::HasSubstr("`13%` (`-26.2 dB`)"));
    EXPECT_THAT(report, ::testing::HasSubstr("`+0.25` (L Gain: `-4.34 dB` / R Gain: `-1.98 dB`)"));
    EXPECT_THAT(report, ::testing::HasSubstr("`-12.5 ms` | Total latency=`212 ms`"));
    const auto body = supportEmailBody({ true, "x", true }, snapshot, "Ready to stream");
    EXPECT_THAT(body, ::testing::HasSubstr("Volume=13% (-26.2 dB, Mute=false), Balance=+0.25, Delay=-12.5 ms, "
                                         "Total latency=212 ms"));
}

} // namespace
} // namespace tandrel
