#include "tests/raop/support/RAOPSessionFixture.h"

#include <cerrno>

namespace tandrel::test {
namespace {

using RAOPSessionBadInputTest = RAOPSessionFixture;

// A broken or hostile receiver's answer to OPTIONS, and what the handshake makes of it.
TEST_F(RAOPSessionBadInputTest, BrokenPlainAnswersFailWithAClearError)
{
    const std::string emsgsize = "RTSP TCP read error (errno=" + std::to_string(EMSGSIZE) + ")";
    const struct {
        std::string name;
        ScriptedAnswer answer;
        std::string error; // empty: the handshake goes on
    } cases[] = {
        { "garbage status line", ScriptedAnswer::rawText("\x01\x02\xff garbage\r\n\r\n"),
            "[LEFT] Receiver \"Kitchen\" rejected the RTSP session (HTTP 0, et=0,1)" },
        // Its "bytes" would prefix the next answer.
        { "negative length", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n"),
            "Malformed RTSP header" },
        { "huge length", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n"), emsgsize },
        { "endless header", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nX: " + std::string(20000, 'x')),
            "Malformed RTSP header" },
        { "closed in the header", ScriptedAnswer::rawText("RTSP/1.0 200 O", true),
            "RTSP connection closed before end of header" },
        { "closed in the body", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true),
            "RTSP TCP read error (errno=0)" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver broken(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        broken.script("OPTIONS", testCase.answer);
        auto attempt = makeSession(speakerAt(broken.address(), broken.rtspPort()));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        if (testCase.error.empty()) {
            EXPECT_TRUE(connected.ok());
        } else {
            ASSERT_FALSE(connected.ok());
            EXPECT_EQ(connected.error(), (Error { "RAOPSession", -1, testCase.error }));
            EXPECT_TRUE(log->contains("E " + testCase.error));
        }
        attempt->disconnect();
    }
}

TEST_F(RAOPSessionBadInputTest, BrokenEncryptedAnswersFailWithAClearError)
{
    const struct {
        std::string name;
        Bytes raw;
        std::string domain;
        std::string error;
    } cases[] = {
        { "truncated frame", { 0x20, 0x00, 1, 2, 3 }, "RAOPSession", "RTSP TCP read error (errno=0)" },
        { "frame that does not open", Bytes { 0x01, 0x00, 'x', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 },
            "Crypto", "" },
        { "plain text instead of a frame", Bytes { 'R', 'T', 'S', 'P', '/', '1', '.', '0', ' ', '2', '0', '0' },
            "RAOPSession", "RTSP TCP read error (errno=0)" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver broken(FakeRAOPReceiver::Mode::paired, "127.0.0.4");
        broken.script("ANNOUNCE", ScriptedAnswer::rawBytesThenMaybeClose(testCase.raw, true));
        auto attempt = makeSession(speakerAt(broken.address(), broken.rtspPort(), "4"));
        const Status connected = attempt->connectAndStart(1, 88200, -30);
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().domain, testCase.domain);
        if (!testCase.error.empty()) {
            EXPECT_EQ(connected.error().message, testCase.error);
        }
        attempt->disconnect();
    }
}

TEST_F(RAOPSessionBadInputTest, EncryptedAnswerSplitOverFramesIsJoined)
{
    auto& paired = pairedReceiver();
    auto split = ScriptedAnswer::withStatus(200);
    split.frameSplits = { 10, 30 };
    paired.script("RECORD", split);
    connectPaired();
    ASSERT_TRUE(session->setVolumeDB(-3).ok()); // the channel is still in step after the split answer
    EXPECT_TRUE(paired.failures().empty());
}

TEST_F(RAOPSessionBadInputTest, FloodsOfTimingAndRetransmissionRequestsLeaveTheSessionWorking)
{
    connectPlain("FLOOD");
    for (std::uint16_t seq = 1; seq <= 64; ++seq)
        session->sendRTPAudioPacket(seq, 352u * seq, seq == 1, Bytes(1412, 0));
    Bytes junk(200, 0xD5);
    for (int i = 0; i < 2000; ++i) {
        receiver.sendTimingRequest(static_cast<std::uint16_t>(i), 1);
        receiver.sendRawTiming(junk);
        receiver.sendRetransmitRequest(static_cast<std::uint16_t>(i % 64 + 1), 64);
        receiver.sendRawControl(junk);
    }
    // A flood may overflow the socket buffers, so the request that proves the responder still
    // works is repeated until one gets through.
    auto answeredBeef = [&] {
        for (const auto& reply : receiver.timingReplies()) {
            if (reply.bytes[2] == 0xBE && reply.bytes[3] == 0xEF)
                return true;
        }
        return false;
    };
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        receiver.sendTimingRequest(0xBEEF, 1);
        answered = receiver.waitUntil(answeredBeef, std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(answered);
    EXPECT_GT(session->ntpSyncExchanges(), 0);
    EXPECT_GT(session->retransmittedCount(), 0);
    ASSERT_TRUE(session->setVolumeDB(-20).ok());
    session->disconnect();
    EXPECT_EQ(countThreadsNamed("NTP.FLOOD"), 0u);
    EXPECT_EQ(countThreadsNamed("Ctrl.FLOOD"), 0u);
}

} // namespace
} // namespace tandrel::test
