/*
 * Covers the reading of RTSP answers, from single header lines up to whole messages. The assembler
 * takes bytes in pieces of any size, looks for the blank line, reads the status and
 * Content-Length, and then reports how many body bytes are missing until the answer is complete
 * and can be taken. Its two modes differ in surplus body bytes: plain keeps them, encrypted cuts
 * the body to its stated length. A malformed or oversized answer makes append fail, and the
 * assembler keeps failing afterwards.
 */
#include "raop/RTSPResponse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Only the first colon splits a line, so the session value keeps its own colons. Blanks around
// name and value go, those inside the value stay, and a line without a colon is dropped. The last
// line needs no line end.
TEST(RTSPResponseTest, HeaderLinesAreTrimmedLowerCasedAndTheLastOfANameWins)
{
    auto [status, headers] = parseRTSPHeaderLines(bytes("RTSP/1.0 200 OK\r\n"
                                                        "  Transport :  RTP/AVP;a = 1; b  \r\n"
                                                        "no colon here\r\n"
                                                        "Session: first\r\n"
                                                        "SESSION: second:with:colons"));
    EXPECT_EQ(status, 200);
    // Counted before the lookups below, because operator[] would insert a missing name and change
    // the size.
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers["transport"], "RTP/AVP;a = 1; b");
    EXPECT_EQ(headers["session"], "second:with:colons");
}

// The status is the second blank-separated word, and runs of blanks count as one separator. That
// word must be a number in full, so 200x gives 0, as does a value that overflows; a leading plus
// is accepted. The first word is not checked, which is why the line with broken bytes still gives
// 404.
TEST(RTSPResponseTest, StatusLinesThatDoNotReadGiveZero)
{
    const struct {
        std::string_view line;
        int status;
    } cases[] = {
        { "RTSP/1.0 200 OK", 200 },
        { "RTSP/1.0   454   Session Not Found", 454 },
        { "RTSP/1.0 OK", 0 },
        { "RTSP/1.0", 0 },
        { "", 0 },
        { "RTSP/1.0 99999999999999999999 Huge", 0 },
        { "RTSP/1.0 +200 Signed", 200 },
        { "RTSP/1.0 200x OK", 0 },
        { "\xff\xfe 404 \xc3", 404 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.line));
        EXPECT_EQ(parseRTSPHeaderLines(bytes(testCase.line)).first, testCase.status);
    }
}

// The reader passes a negative number through and leaves its rejection to the assembler. Text that
// is not entirely a number, or does not fit, gives no value.
TEST(RTSPResponseTest, ContentLengthReadsASignedDecimalOrNothing)
{
    const struct {
        std::string value;
        std::optional<long long> length;
    } cases[] = { { "12", 12 }, { "+7", 7 }, { "-5", -5 }, { "twelve", std::nullopt }, { "1 2", std::nullopt },
        { "", std::nullopt }, { "-", std::nullopt }, { "99999999999999999999999", std::nullopt } };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        EXPECT_EQ(parseRTSPContentLength({ { "content-length", testCase.value } }), testCase.length);
    }
    // A missing header means 0, an answer without a body, and is kept distinct from a header that
    // is present but unreadable.
    EXPECT_EQ(parseRTSPContentLength({}), 0);
}

// Feeds the text one byte at a time, as the plain path receives it.
RTSPResponseAssembler assembleByteWise(std::string_view text, RTSPResponseAssembler::Mode mode, Status& status)
{
    RTSPResponseAssembler assembler(mode);
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        status = assembler.append(std::span(&byte, 1));
        // Stops at the first error or as soon as the header is complete, so body text behind the
        // blank line is not fed and the caller has to append it.
        if (!status || assembler.hasHeader())
            break;
    }
    return assembler;
}

TEST(RTSPResponseAssemblerTest, PlainAnswerStopsAtTheBlankLineAndAsksForTheBody)
{
    Status status;
    auto assembler = assembleByteWise(
        "RTSP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nhello, world", RTSPResponseAssembler::Mode::plain, status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(assembler.hasHeader());
    EXPECT_EQ(assembler.missingBodyBytes(), 12u);
    ASSERT_TRUE(assembler.append(bytes("hello, world")).ok());
    ASSERT_TRUE(assembler.isComplete());
    const auto response = assembler.take();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, bytes("hello, world"));
}

// A negative or unreadable length would leave its body's bytes to prefix the next answer.
TEST(RTSPResponseAssemblerTest, ZeroLengthReadsNothingMoreNegativeOrUnreadableIsMalformed)
{
    for (std::string_view length : { "0", "-5", "lots", "99999999999999999999999" }) {
        SCOPED_TRACE(std::string(length));
        // Both modes must agree here, since the length is judged when the header completes and
        // before any body byte matters.
        for (auto mode : { RTSPResponseAssembler::Mode::plain, RTSPResponseAssembler::Mode::encrypted }) {
            RTSPResponseAssembler assembler(mode);
            const Status status
                = assembler.append(bytes("RTSP/1.0 200 OK\r\nContent-Length: " + std::string(length) + "\r\n\r\n"));
            if (length == "0") {
                ASSERT_TRUE(status.ok());
                EXPECT_TRUE(assembler.isComplete());
                EXPECT_TRUE(assembler.take().body.empty());
            } else {
                ASSERT_FALSE(status.ok());
                EXPECT_EQ(status.error().message, "Malformed RTSP header");
            }
        }
    }
}

TEST(RTSPResponseAssemblerTest, EncryptedAnswersJoinFramesAndCutTheBodyToItsLength)
{
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::encrypted);
    ASSERT_TRUE(assembler.append(bytes("RTSP/1.0 200 OK\r\nCSe")).ok());
    EXPECT_FALSE(assembler.hasHeader());
    ASSERT_TRUE(assembler.append(bytes("q: 3\r\nContent-Length: 5\r\n\r")).ok());
    EXPECT_FALSE(assembler.hasHeader()); // the blank line spans two frames
    // The newline completes the blank line begun in the previous frame, and the three bytes after
    // it already count as body: 5 - 3 leaves 2 missing.
    ASSERT_TRUE(assembler.append(bytes("\n123")).ok());
    EXPECT_EQ(assembler.missingBodyBytes(), 2u);
    // The body now has 3 + 5 = 8 bytes, of which the stated length keeps the first 5.
    ASSERT_TRUE(assembler.append(bytes("45678")).ok());
    ASSERT_TRUE(assembler.isComplete());
    const auto response = assembler.take();
    EXPECT_EQ(response.headers.at("cseq"), "3");
    EXPECT_EQ(response.body, bytes("12345"));
}

// The header states 2 bytes but 4 arrive with it in one piece. The answer counts as complete and
// the body keeps all 4.
TEST(RTSPResponseAssemblerTest, PlainBodyIsNeverCut)
{
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::plain);
    ASSERT_TRUE(assembler.append(bytes("RTSP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcd")).ok());
    ASSERT_TRUE(assembler.isComplete());
    EXPECT_EQ(assembler.take().body, bytes("abcd"));
}

TEST(RTSPResponseAssemblerTest, OversizedHeadersAndBodiesAreRefused)
{
    // The number behind EMSGSIZE differs between platforms, so the expected text is built from the
    // constant.
    const std::string emsgsize = "RTSP TCP read error (errno=" + std::to_string(EMSGSIZE) + ")";
    // The filler alone is as long as the whole bound, so any header that contains this line
    // exceeds it.
    const std::string longLine = "X-Filler: " + std::string(RTSPResponseAssembler::kMaxHeaderBytes, 'a') + "\r\n";
    // In the case at the header bound, the status line with its line end takes 17 bytes and "X: "
    // takes 3, hence the - 20: the header is exactly kMaxHeaderBytes long before its closing
    // \r\n\r\n. The body cases feed only a header, so a length of 1048577 is refused on its
    // announcement, before any body byte arrives.
    const struct {
        std::string name;
        std::string text;
        std::string error; // empty: accepted
    } cases[] = {
        { "header without end", "RTSP/1.0 200 OK\r\n" + longLine, "Malformed RTSP header" },
        { "header ending past the bound", "RTSP/1.0 200 OK\r\n" + longLine + "\r\n", "Malformed RTSP header" },
        { "header at the bound",
            "RTSP/1.0 200 OK\r\nX: " + std::string(RTSPResponseAssembler::kMaxHeaderBytes - 20, 'b') + "\r\n\r\n", "" },
        { "body at the bound", "RTSP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n", "" },
        { "body past the bound", "RTSP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n", emsgsize },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (auto mode : { RTSPResponseAssembler::Mode::plain, RTSPResponseAssembler::Mode::encrypted }) {
            RTSPResponseAssembler assembler(mode);
            const Status status = assembler.append(bytes(testCase.text));
            if (testCase.error.empty()) {
                EXPECT_TRUE(status.ok());
                EXPECT_TRUE(assembler.hasHeader());
            } else {
                ASSERT_FALSE(status.ok());
                EXPECT_EQ(status.error(), (Error { "RAOPSession", -1, testCase.error }));
                // A failed assembler stays failed.
                EXPECT_FALSE(assembler.append(bytes("\r\n\r\n")).ok());
            }
        }
    }
}

} // namespace
} // namespace tandrel
