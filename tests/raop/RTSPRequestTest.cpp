/*
 * Compares serialized requests byte for byte with the expected text. A request holds method,
 * target, headers and body, while the CSeq number is given at serialization and written directly
 * after the request line. The caller's headers follow in their order, then a Content-Length if
 * there is a body, then the blank line and the body.
 */
#include "raop/RTSPRequest.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tandrel {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const std::vector<RTSPHeader> kClientHeaders = {
    { "Client-Instance", "63C75DE2BE436221" },
    { "DACP-ID", "63C75DE2BE436221" },
    { "Active-Remote", "4620381957" },
    { "User-Agent", "iTunes/12.6.2 (Macintosh; OS X 10.12.6)" },
};

TEST(RTSPRequestTest, OptionsWithoutBodyHasNoContentLength)
{
    const RTSPRequest options { "OPTIONS", "*", kClientHeaders, {} };
    EXPECT_EQ(text(options.serialize(1)),
        "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n"
        "Client-Instance: 63C75DE2BE436221\r\n"
        "DACP-ID: 63C75DE2BE436221\r\n"
        "Active-Remote: 4620381957\r\n"
        "User-Agent: iTunes/12.6.2 (Macintosh; OS X 10.12.6)\r\n"
        "\r\n");
}

TEST(RTSPRequestTest, ContentLengthComesAfterTheCallersHeadersAndTheBodyFollowsUnchanged)
{
    // 8 characters of name and blank, 10 of number and 2 of line end make the 20 that
    // Content-Length must show.
    const std::string body = "volume: -30.000000\r\n";
    ASSERT_EQ(body.size(), 20u);
    const RTSPRequest request { "SET_PARAMETER", "rtsp://10.0.0.2/123456789",
        { { "Session", "1" }, { "Content-Type", "text/parameters" } },
        std::vector<std::uint8_t>(body.begin(), body.end()) };
    EXPECT_EQ(text(request.serialize(12)),
        "SET_PARAMETER rtsp://10.0.0.2/123456789 RTSP/1.0\r\nCSeq: 12\r\n"
        "Session: 1\r\nContent-Type: text/parameters\r\nContent-Length: 20\r\n\r\n"
        "volume: -30.000000\r\n");
}

TEST(RTSPRequestTest, NumbersIgnoreTheProcessLocale)
{
    // A locale with grouping must not turn CSeq 12345 into "12.345"; fall back quietly when the
    // machine has no such locale, the C locale then shows the same.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const RTSPRequest request { "POST", "/pair-setup", {}, std::vector<std::uint8_t>(12345, 0) };
    const std::string serialized = text(request.serialize(12345));
    // The locale belongs to the whole process, so it is restored before the check and later tests
    // run under the one they expect.
    std::setlocale(LC_ALL, saved.c_str());
    // Cuts off the 12345 zero bytes of the body and keeps the blank line, whose four characters
    // are the + 4.
    EXPECT_EQ(serialized.substr(0, serialized.find("\r\n\r\n") + 4),
        "POST /pair-setup RTSP/1.0\r\nCSeq: 12345\r\nContent-Length: 12345\r\n\r\n");
}

} // namespace
} // namespace tandrel
