/*
 * Checks the pure text side of the diagnostics: a snapshot and a status line go in, and the
 * Markdown report or the email body comes out. No coordinator is involved; the snapshots are
 * ready-made fixtures, one of a healthy pair and one with errors and a long log. Golden files fix
 * the whole layout, while the smaller tests pin single rules such as trimming, escaping and the
 * number of log lines. The labels of the request kinds and the counting of visible characters are
 * tested at the end.
 */
#include "diagnostics/DiagnosticReportText.h"
#include "diagnostics/GraphemeCount.h"
#include "diagnostics/SupportRequestKind.h"
#include "support/SnapshotFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tandrel {
namespace {

using test::expectGolden;

// Encodes the snapshot and passes the JSON on as text, since markdownReport takes the block
// ready-made. The empty object for a snapshot that cannot be encoded is chosen here.
std::string reportOf(const DiagnosticSnapshot& snapshot, std::string_view banner)
{
    auto json = encodeJSON(snapshot);
    return markdownReport(snapshot, banner, json.ok() ? *json : "{}");
}

TEST(DiagnosticReportText, MarkdownMatchesGoldenReports)
{
    expectGolden("report_streaming_pair.md", reportOf(test::streamingPairSnapshot(), "Streaming to Salon + This Computer"));
    expectGolden("report_troubled.md", reportOf(test::troubledSnapshot(), "Connecting…"));
}

// This snapshot has no last error, so that line must be gone while exactly one blank line stays
// before the JSON heading. The report ends with the closing fence and no newline after it.
TEST(DiagnosticReportText, MarkdownKeepsTheBlankLineBeforeTheJSONWithoutALastError)
{
    const auto report = reportOf(test::streamingPairSnapshot(), "Ready to stream");
    EXPECT_THAT(report, testing::Not(testing::HasSubstr("Last RTSP/RAOP error")));
    EXPECT_THAT(report, testing::HasSubstr("Retrans=`0`\n\n## 4. Structured JSON\n```json\n{\n"));
    EXPECT_TRUE(report.ends_with("}\n```"));
}

TEST(DiagnosticReportText, MarkdownCarriesAnEmptyObjectWhenTheSnapshotCannotBeEncoded)
{
    auto snapshot = test::streamingPairSnapshot();
    // JSON has no number for infinity, so one such value makes the encoding of the whole snapshot
    // fail.
    snapshot.dsp.totalLatencyMs = std::numeric_limits<double>::infinity();
    ASSERT_FALSE(encodeJSON(snapshot).ok());
    EXPECT_TRUE(reportOf(snapshot, "Ready to stream").ends_with("## 4. Structured JSON\n```json\n{}\n```"));
}

// What would act on a reader's screen (a terminal's escape, an override that shows "exe.txt" for
// "txt.exe") or hide from it (a zero-width space, a mark) is shown by its name; line breaks, tabs,
// other scripts and the joiner of an emoji sequence stay.
TEST(DiagnosticReportText, ControlsAndInvisibleCharactersAreShownByTheirNames)
{
    auto s = test::streamingPairSnapshot();
    s.airPlay.leftSpeaker.displayName
        = "X\u202Eexe.txt \u009B31m \x1B[2J \u2066 caf\u00E9\tok \u200Fz\u200Bw\u2028 \U0001F468\u200D\U0001F469";
    const auto report = reportOf(s, "Ready\u202E\uFEFF");
    EXPECT_THAT(report, testing::HasSubstr("- **Left Speaker**: `XU+202Eexe.txt U+009B31m U+001B[2J U+2066 caf\u00E9\tok "
                                           "U+200FzU+200BwU+2028 \U0001F468\u200D\U0001F469` ("));
    EXPECT_THAT(report, testing::HasSubstr("- **Overall status**: `ReadyU+202EU+FEFF`"));
    // The JSON block carries the same text escaped as JSON.
    EXPECT_THAT(report, testing::HasSubstr("\"displayName\": \"X\\u202Eexe.txt \\u009B31m \\u001b[2J \\u2066 caf\u00E9\\tok "
                                           "\\u200Fz\\u200Bw\\u2028 \U0001F468\u200D\U0001F469\""));
    // Searches the whole report, JSON block included, so a raw character left in either place
    // fails. The zero-width joiner U+200D is not in this list because the report keeps it.
    for (const char* raw : {"\u202E", "\u009B", "\x1B", "\u2066", "\u200F", "\u200B", "\u2028", "\uFEFF"})
        EXPECT_EQ(report.find(raw), std::string::npos) << raw;

    SupportEmailRequest request;
    // The paragraph separator is spelled out, while the ordinary newline right after it remains a
    // line break.
    request.userMessage = "It says \u202Eabc\u2029\nsecond line";
    // Needed for the last check: the speaker lines belong to the part that is added with the logs.
    request.includeLogs = true;
    const auto body = supportEmailBody(request, s, "Ready");
    EXPECT_THAT(body, testing::HasSubstr("It says U+202EabcU+2029\nsecond line"));
    EXPECT_THAT(body, testing::HasSubstr("Left Speaker: XU+202Eexe.txt"));
}

TEST(DiagnosticReportText, SupportEmailBodyTable)
{
    const std::string hello = "Hello Tandrel team,\n";
    const std::string bugPrompt = "Describe the issue here (e.g., steps to reproduce, expected behavior):\n• \n";
    const std::string featurePrompt = "Describe your suggestion or feature request here:\n• \n";
    struct Case {
        SupportEmailRequest request;
        std::string body;
    };
    // The request holds, in order, whether it is a bug, the message, whether logs are included,
    // and an optional reply address. A message of nothing but white space, the no-break space C2
    // A0 included, is replaced by the prompt for its kind. Other messages are trimmed at both ends
    // and closed with one newline. A blank or empty address gives no Reply-To line. Characters
    // such as & and % stay as typed, so the body is not yet encoded for a link.
    const Case cases[] = {
        { { true, "", false }, hello + "\n" + bugPrompt },
        { { true, " \n\t\xc2\xa0", false }, hello + "\n" + bugPrompt },
        { { false, "\n\n", false }, hello + "\n" + featurePrompt },
        { { true, "  It stops & restarts #2 + 50% of the time\r\n", false, "   " },
          hello + "\nIt stops & restarts #2 + 50% of the time\n" },
        { { false, "Line one\nline two", false, " \tme@home.example\n" },
          hello + "Reply-To: me@home.example\n\nLine one\nline two\n" },
        { { false, "", false, "" }, hello + "\n" + featurePrompt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(supportEmailBody(c.request, test::streamingPairSnapshot(), "Ready to stream"), c.body)
            << c.request.userMessage;
}

TEST(DiagnosticReportText, SupportEmailWithLogsMatchesGoldenBodies)
{
    const SupportEmailRequest request { true, "Right speaker drops out.", true, "me@home.example" };
    expectGolden("email_streaming_pair.txt", supportEmailBody(request, test::streamingPairSnapshot(), "Ready to stream"));
    expectGolden("email_troubled.txt", supportEmailBody(request, test::troubledSnapshot(), "Connecting…"));
}

TEST(DiagnosticReportText, SupportEmailListsTheNewest45LogLinesOldestFirst)
{
    const auto snapshot = test::troubledSnapshot();
    const auto body = supportEmailBody({ true, "x", true }, snapshot, "Ready to stream");
    // If the heading were missing, find would return npos and substr would throw, which fails the
    // test.
    std::istringstream in(body.substr(body.find("--- Recent Activity Logs ---\n")));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> logLines;
    // The loop stops at the first line that does not start with a bracket and leaves it in line,
    // where the check for the closing rule reads it.
    while (std::getline(in, line) && line.starts_with("["))
        logLines.push_back(line);
    ASSERT_EQ(logLines.size(), 45u);
    // The newest 45 of 80 entries start at index 80 - 45 = 35. The fixture's first entry is number
    // 170, so index 35 is entry 205 and index 38 is entry 208, an error.
    EXPECT_EQ(logLines.front(), "[" + snapshot.recentLogs[35].time + "] [SYNC] entry 205");
    EXPECT_EQ(logLines[3], "[" + snapshot.recentLogs[38].time + "] [RAOP] [ERROR] entry 208");
    EXPECT_EQ(line, "--------------------------------------------------");
    EXPECT_FALSE(std::getline(in, line)) << "the rule ends the body";
}

TEST(DiagnosticReportText, SupportEmailSubjects)
{
    EXPECT_EQ(supportEmailSubject(true), "[Tandrel] Bug Report — macOS");
    EXPECT_EQ(supportEmailSubject(false), "[Tandrel] Suggestion / Feature Request");
}

TEST(SupportRequestKind, RawValuesRoundTripExactly)
{
    // Going through the full list of kinds means that a new kind added to it is tested for the way
    // back from its text as well.
    for (auto kind : kAllSupportRequestKinds)
        EXPECT_EQ(supportRequestKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(SupportRequestKind::bugReport), "Bug Report");
    EXPECT_EQ(rawValue(SupportRequestKind::featureRequest), "Feature Request");
    EXPECT_EQ(supportRequestKindFromRawValue("bug report"), std::nullopt);
    EXPECT_EQ(supportRequestKindFromRawValue("Bug Report "), std::nullopt);
}

TEST(GraphemeCount, CountsWhatAReaderSeesAsOneCharacter)
{
    struct Case {
        const char* text;
        std::size_t count;
    };
    // The family is three emoji and two joiners, 18 bytes and 5 code points, yet it counts as 1.
    // An e with a combining accent counts as 1 too, so that row gives 3 with the t and the
    // ready-made é. A carriage return with its line feed is 1, and an invalid byte counts as a
    // character of its own.
    const Case cases[] = {
        { "", 0 },
        { "abc", 3 },
        { "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1 }, // family
        { "e\xcc\x81t\xc3\xa9", 3 },                                                      // combining accent
        { "\r\n", 1 },
        { "a\xff" "b", 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

} // namespace
} // namespace tandrel
