#include "tests/raop/support/RAOPSessionFixture.h"

#include <limits>
#include <thread>

namespace tandrel::test {
namespace {

using RAOPSessionControlTest = RAOPSessionFixture;

std::string bodyText(const RecordedRequest& request)
{
    return std::string(request.body.begin(), request.body.end());
}

TEST_F(RAOPSessionControlTest, VolumeBodiesAreClampedAndFormattedInTheCLocale)
{
    connectPlain();
    const struct {
        float dB;
        std::string body;
    } cases[] = {
        { -200, "volume: -144.000000\r\n" },
        { 6, "volume: 0.000000\r\n" },
        { -12.5f, "volume: -12.500000\r\n" },
        { -30, "volume: -30.000000\r\n" },
        { -0.000001f, "volume: -0.000001\r\n" },
        { std::numeric_limits<float>::quiet_NaN(), "volume: -144.000000\r\n" },
        { std::numeric_limits<float>::infinity(), "volume: -144.000000\r\n" },
        { -std::numeric_limits<float>::infinity(), "volume: -144.000000\r\n" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.dB);
        const std::size_t before = receiver.requests().size();
        ASSERT_TRUE(session->setVolumeDB(testCase.dB).ok());
        const auto request = receiver.requests().at(before);
        EXPECT_EQ(bodyText(request), testCase.body);
        EXPECT_EQ(request.header("Content-Length"), std::to_string(testCase.body.size()));
    }
}

TEST_F(RAOPSessionControlTest, ControlRequestsOfAnUnconnectedSessionSendNothing)
{
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    EXPECT_TRUE(session->setVolumeDB(-10).ok());
    EXPECT_TRUE(session->flush(1, 88200).ok());
    session->sendKeepAliveOptions();
    session->disconnect();
    session->disconnect();
    EXPECT_EQ(receiver.acceptedConnections(), 0u);
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(RAOPSessionControlTest, AfterDisconnectNothingIsSentAndNothingReported)
{
    connectPlain();
    session->disconnect();
    const std::size_t sent = receiver.requests().size();
    EXPECT_EQ(receiver.methods().back(), "TEARDOWN");
    EXPECT_TRUE(session->setVolumeDB(-10).ok());
    EXPECT_TRUE(session->flush(1, 88200).ok());
    session->sendKeepAliveOptions();
    session->disconnect();
    EXPECT_EQ(receiver.requests().size(), sent);
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(RAOPSessionControlTest, FlushRefusedIsAnErrorAndStillEmptiesTheRing)
{
    connectPlain();
    for (std::uint16_t seq = 1; seq <= 4; ++seq)
        session->sendRTPAudioPacket(seq, 88200 + 352u * (seq - 1u), seq == 1, Bytes(1412, 0));
    receiver.script("FLUSH", ScriptedAnswer::withStatus(501));
    const Status flushed = session->flush(5, 89608);
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error(), (Error { "RAOPSession", -1, "[LEFT] FLUSH failed on Kitchen: code 501" }));
    EXPECT_EQ(receiver.requests().back().header("RTP-Info"), "seq=5;rtptime=89608");

    receiver.sendRetransmitRequest(1, 4);
    ASSERT_TRUE(eventually([&] { return log->contains("1 retransmission requests served, 0 packets resent;"); }));
    EXPECT_EQ(session->retransmittedCount(), 0);
}

TEST_F(RAOPSessionControlTest, KeepAliveAnswers)
{
    const std::string tookOver = "External AirPlay takeover detected on \"Kitchen\"";
    const struct {
        std::string name;
        std::function<void(FakeRAOPReceiver&)> arrange;
        std::optional<RAOPInterruptionReason> report; // none: the session stays connected
    } cases[] = {
        { "200", [](FakeRAOPReceiver&) {}, std::nullopt },
        { "401", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::withStatus(401)); }, std::nullopt },
        { "500", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::withStatus(500)); }, std::nullopt },
        { "403", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::withStatus(403)); },
            RAOPInterruptionReason::externalTakeover("RTSP session revoked on \"Kitchen\" (HTTP 403)") },
        { "451", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::withStatus(451)); },
            RAOPInterruptionReason::externalTakeover("RTSP session revoked on \"Kitchen\" (HTTP 451)") },
        { "454", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::withStatus(454)); },
            RAOPInterruptionReason::externalTakeover("RTSP session revoked on \"Kitchen\" (HTTP 454)") },
        // The 4 s receive time-out ends the exchange; the receiver still listens, so it took over.
        { "no answer", [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::noAnswer()); },
            RAOPInterruptionReason::externalTakeover(tookOver) },
        { "closed instead of an answer",
            [](FakeRAOPReceiver& r) { r.script("OPTIONS", ScriptedAnswer::closeConnection()); },
            RAOPInterruptionReason::externalTakeover(tookOver) },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver keptAlive(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        ReportLog caseReports;
        auto alive = makeSession(speakerAt(keptAlive.address(), keptAlive.rtspPort()));
        alive->setOnSessionInterrupted(caseReports.handler());
        ASSERT_TRUE(alive->connectAndStart(1, 88200, -30).ok());
        testCase.arrange(keptAlive);
        alive->sendKeepAliveOptions();
        EXPECT_EQ(keptAlive.requests().back().rawText(),
            "OPTIONS * RTSP/1.0\r\nCSeq: 6\r\nSession: DEADBEEF\r\nUser-Agent: iTunes/12.6.2 (Macintosh; OS X "
            "10.12.6)\r\n\r\n");
        if (!testCase.report) {
            // A report clears the connected flag before the keep-alive returns.
            EXPECT_TRUE(alive->isConnected());
        } else {
            EXPECT_FALSE(alive->isConnected());
            ASSERT_TRUE(caseReports.waitForCount(1));
            EXPECT_EQ(caseReports.reports().front(), *testCase.report);
        }
        alive->disconnect();
        std::weak_ptr<RAOPSession> ending = alive;
        alive.reset();
        ASSERT_TRUE(eventually([&] { return ending.expired(); }));
        EXPECT_LE(caseReports.reports().size(), 1u);
    }
}

TEST_F(RAOPSessionControlTest, KeepAliveOnAResetConnectionReportsWithAProbe)
{
    connectPlain();
    receiver.resetConnection();
    session->sendKeepAliveOptions();
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("External AirPlay takeover detected on \"Kitchen\""));
    EXPECT_FALSE(session->isConnected());
}

TEST_F(RAOPSessionControlTest, TeardownOfAnEncryptedSessionGoesThroughTheChannel)
{
    connectPaired();
    session->disconnect();
    auto& paired = pairedReceiver();
    ASSERT_TRUE(paired.waitForRequests(7));
    const auto teardown = paired.requests().back();
    EXPECT_EQ(teardown.method, "TEARDOWN");
    EXPECT_TRUE(teardown.encrypted);
    EXPECT_TRUE(paired.failures().empty());
}

TEST_F(RAOPSessionControlTest, DisconnectDoesNotWaitLongForASilentReceiver)
{
    connectPlain();
    receiver.script("TEARDOWN", ScriptedAnswer::noAnswer());
    // Bounded by the 0.5 s TEARDOWN time-outs; a hang here would hit the test's time-out.
    session->disconnect();
    EXPECT_EQ(receiver.methods().back(), "TEARDOWN");
    EXPECT_FALSE(session->isConnected());
}

// The receiver keeps our session until it sees TEARDOWN: a disconnect never skips it, it waits for
// the exchange that holds the socket, however long that exchange may take.
TEST_F(RAOPSessionControlTest, DisconnectSendsTeardownRightAfterTheRunningExchange)
{
    using namespace std::chrono;
    const struct {
        std::string name;
        ScriptedAnswer keepAliveAnswer;
        milliseconds earliest; // TEARDOWN after the keep-alive was sent, at least
        milliseconds latest; // and after it arrived, at most
    } cases[] = {
        // Before the keep-alive's deadline by far: a TEARDOWN that waited for it comes after 4 s.
        { "answered after 100 ms", [] { auto late = ScriptedAnswer::withStatus(200); late.delay = 100ms; return late; }(),
            100ms, 3s },
        // The keep-alive's 4 s deadline ends it; the TEARDOWN has 1 s more.
        { "never answered", ScriptedAnswer::noAnswer(), 4s, 6s },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeRAOPReceiver busy(FakeRAOPReceiver::Mode::plain, "127.0.0.4");
        ReportLog caseReports;
        auto ending = makeSession(speakerAt(busy.address(), busy.rtspPort()));
        ending->setOnSessionInterrupted(caseReports.handler());
        ASSERT_TRUE(ending->connectAndStart(1, 88200, -30).ok());
        busy.script("OPTIONS", testCase.keepAliveAnswer);
        // The lower bound counts from before the keep-alive sets its deadline, the upper one from
        // its arrival: a receiver thread that runs late only narrows what they measure.
        const auto sent = steady_clock::now();
        std::thread keepAlive([&] { ending->sendKeepAliveOptions(); });
        ASSERT_TRUE(busy.waitForRequests(6));
        ending->disconnect();
        keepAlive.join();

        const auto requests = busy.requests();
        ASSERT_EQ(requests.size(), 7u);
        EXPECT_EQ(requests[5].method, "OPTIONS");
        EXPECT_EQ(requests[6].method, "TEARDOWN");
        EXPECT_GE(duration_cast<milliseconds>(requests[6].arrival - sent), testCase.earliest);
        EXPECT_LE(duration_cast<milliseconds>(requests[6].arrival - requests[5].arrival), testCase.latest);
        EXPECT_FALSE(ending->isConnected());
        EXPECT_TRUE(caseReports.reports().empty()); // our own disconnect is never a loss
        ending.reset();
    }
}

// Thread names carry the role; roles of their own keep other tests' threads out of the count.
TEST_F(RAOPSessionControlTest, ReleasingTheSessionTearsItDown)
{
    connectPlain("REL");
    std::weak_ptr<RAOPSession> released = session;
    session.reset();
    ASSERT_TRUE(eventually([&] { return released.expired(); }));
    // Expired once the last owner lets go, which may be another thread whose release is still
    // running the teardown.
    EXPECT_TRUE(eventually([&] { return receiver.methods().back() == "TEARDOWN"; })) << receiver.methods().back();
    // The last owner's thread ran the disconnect: it joined both loops, or detached the one it ran on.
    EXPECT_TRUE(eventually([] { return countThreadsNamed("NTP.REL") + countThreadsNamed("Ctrl.REL") == 0; }));
}

TEST_F(RAOPSessionControlTest, DisconnectEndsBothThreads)
{
    connectPlain("DISC");
    // Each thread names itself when it starts.
    EXPECT_TRUE(eventually([] { return countThreadsNamed("NTP.DISC") == 1 && countThreadsNamed("Ctrl.DISC") == 1; }));
    session->disconnect();
    EXPECT_EQ(countThreadsNamed("NTP.DISC"), 0u);
    EXPECT_EQ(countThreadsNamed("Ctrl.DISC"), 0u);
}

} // namespace
} // namespace tandrel::test
