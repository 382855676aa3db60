/*
 * Checks how the session and the three ports are read from the headers of a SETUP answer. The
 * session is the text before the first semicolon; the transport value is split at semicolons into
 * pieces, and each piece at its equals sign. Parsing does not fail outright: a port value that
 * cannot be used sets the flag that is the last field of the result, and the other pieces are
 * still read.
 */
#include "raop/SetupTransport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The expected fields are session, server port, control port and timing port, in that order; the
// flag is left out and so stays unset.
TEST(SetupTransportTest, SessionAndPortsOfATypicalAnswer)
{
    const auto parsed = SetupTransport::parse(std::map<std::string, std::string> {
        { "session", "1A2B3C;timeout=60" },
        { "transport", "RTP/AVP/UDP;unicast;mode=record;server_port=6000;control_port=6001;timing_port=6002" },
    });
    EXPECT_EQ(parsed, (SetupTransport { "1A2B3C", 6000, 6001, 6002 }));
}

TEST(SetupTransportTest, Cases)
{
    using Ports = SetupTransport;
    // A present but empty session becomes "1", while a missing header leaves the field unset. A
    // number that does not read or is out of range is stored as 0 with the flag set: 65536 gives
    // 0, 65535 is kept. Empty parts around equals signs are dropped, so "server_port==6000" still
    // gives 6000, but "control_port=" has no value left and only sets the flag. With "6000=1"
    // there is one part too many, and the port stays unset.
    const struct {
        std::string name;
        std::map<std::string, std::string> headers;
        SetupTransport expected;
    } cases[] = {
        { "no headers", {}, Ports {} },
        { "lone semicolon session", { { "session", ";" } }, Ports { "1", {}, {}, {} } },
        { "empty session", { { "session", "" } }, Ports { "1", {}, {}, {} } },
        { "session keeps blanks inside", { { "session", " A B ;x" } }, Ports { " A B ", {}, {}, {} } },
        { "port range", { { "transport", "server_port=6000-6001" } }, Ports { {}, 0, {}, {}, true } },
        { "no server port", { { "transport", "RTP/AVP/UDP;control_port=6001" } }, Ports { {}, {}, 6001, {} } },
        { "blanks and case", { { "transport", " Server_Port = +6000 ;TIMING_PORT=7" } }, Ports { {}, 6000, {}, 7 } },
        { "out of range", { { "transport", "server_port=65536;control_port=65535" } }, Ports { {}, 0, 65535, {}, true } },
        { "negative", { { "transport", "server_port=-1" } }, Ports { {}, 0, {}, {}, true } },
        { "later piece wins", { { "transport", "server_port=1;server_port=2" } }, Ports { {}, 2, {}, {} } },
        { "empty parts dropped", { { "transport", "server_port==6000;;=;control_port=" } },
            Ports { {}, 6000, {}, {}, true } },
        { "three parts", { { "transport", "server_port=6000=1" } }, Ports { {}, {}, {}, {}, true } },
        // Ports a receiver cannot mean: no sync or retransmission path would be left.
        { "control port over range", { { "transport", "server_port=6000;control_port=70000" } },
            Ports { {}, 6000, 0, {}, true } },
        { "timing port 0", { { "transport", "server_port=6000;timing_port=0" } }, Ports { {}, 6000, {}, 0, true } },
        { "doubled equals sign", { { "transport", "server_port==7" } }, Ports { {}, 7, {}, {}, true } },
        { "unknown keys ignored", { { "transport", "source=10.0.0.1;ssrc=1234" } }, Ports {} },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(SetupTransport::parse(testCase.headers), testCase.expected);
    }
}

} // namespace
} // namespace tandrel
