#include "tests/raop/support/RAOPSessionFixture.h"

namespace tandrel::test {
namespace {

using RAOPSessionInterruptionTest = RAOPSessionFixture;

const std::string kTeardownRequest = "TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";

TEST_F(RAOPSessionInterruptionTest, OrderlyCloseOfAReachableReceiverIsATakeover)
{
    connectPlain();
    receiver.closeConnection();
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("External AirPlay takeover detected on \"Kitchen\""));
    EXPECT_FALSE(session->isConnected());
}

TEST_F(RAOPSessionInterruptionTest, CloseOfAReceiverThatRefusesTheProbeIsANetworkLoss)
{
    connectPlain();
    receiver.stopListening();
    receiver.closeConnection();
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::networkLost("Speaker \"Kitchen\" unreachable on the network (127.0.0.2)"));
}

TEST_F(RAOPSessionInterruptionTest, TeardownFromAPlainReceiverIsAnExplicitTakeover)
{
    connectPlain();
    receiver.pushRequest(kTeardownRequest);
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("RTSP TEARDOWN received from \"Kitchen\" (external takeover)"));
}

TEST_F(RAOPSessionInterruptionTest, OtherPlainMessagesAreDroppedNotReadAsFrames)
{
    connectPlain();
    // Read as a frame, "GE" would announce 17 735 bytes, and the wait for them would end in a
    // read error and a loss report; plain text is looked at for TEARDOWN and otherwise dropped.
    receiver.pushRequest("GET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    session->sendKeepAliveOptions();
    receiver.pushRequest(kTeardownRequest);
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("RTSP TEARDOWN received from \"Kitchen\" (external takeover)"));
}

TEST_F(RAOPSessionInterruptionTest, TeardownFrameFromAPairedReceiverIsAnExplicitTakeover)
{
    connectPaired();
    auto& paired = pairedReceiver();
    paired.stopListening(); // a probe would now say "unreachable": the report must not probe
    paired.pushRequest("teardown rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("RTSP TEARDOWN received from \"Kitchen\" (external takeover)"));
    EXPECT_TRUE(paired.failures().empty());
}

TEST_F(RAOPSessionInterruptionTest, UnopenableFrameIsANonExplicitReport)
{
    connectPaired();
    auto& paired = pairedReceiver();
    // A frame of 3 bytes whose tag does not verify.
    paired.pushRawBytes({ 0x03, 0x00, 'a', 'b', 'c', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    ASSERT_TRUE(reports.waitForCount(1));
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::externalTakeover("External AirPlay takeover detected on \"Kitchen\""));
}

TEST_F(RAOPSessionInterruptionTest, SeveralSignsMakeOneReport)
{
    connectPlain();
    receiver.script("OPTIONS", ScriptedAnswer::withStatus(454));
    receiver.pushRequest(kTeardownRequest);
    session->sendKeepAliveOptions();
    receiver.closeConnection();
    ASSERT_TRUE(reports.waitForCount(1));
    // Every report runs while it holds the session: once the session has ended, all are in.
    std::weak_ptr<RAOPSession> ending = session;
    session.reset();
    ASSERT_TRUE(eventually([&] { return ending.expired(); }));
    EXPECT_EQ(reports.reports().size(), 1u);
}

TEST_F(RAOPSessionInterruptionTest, OwnDisconnectIsNeverReported)
{
    connectPlain();
    session->disconnect();
    receiver.closeConnection();
    std::weak_ptr<RAOPSession> ending = session;
    session.reset();
    ASSERT_TRUE(eventually([&] { return ending.expired(); }));
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(RAOPSessionInterruptionTest, WithoutAHandlerTheSessionStillMarksItselfDisconnected)
{
    connectPlain();
    session->setOnSessionInterrupted(nullptr);
    receiver.script("OPTIONS", ScriptedAnswer::withStatus(403));
    session->sendKeepAliveOptions();
    EXPECT_FALSE(session->isConnected());
    receiver.sendTimingRequest(1, 1); // the timing responder keeps answering until disconnect
    ASSERT_TRUE(receiver.waitUntil([&] { return !receiver.timingReplies().empty(); }));
}

// The audio socket is connected, so the receiver's ICMP answers come back as refused sends; each
// refused send is followed by one that goes out, and the run of eight failures is never reached.
TEST_F(RAOPSessionInterruptionTest, AClosedAudioPortIsNotASpeakerLoss)
{
    connectPlain();
    session->sendRTPAudioPacket(1, 88200, true, Bytes(1412, 0));
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.audioPacketCount() == 1; }));
    receiver.closeAudioPort();
    for (std::uint16_t seq = 2; seq <= 25; ++seq)
        session->sendRTPAudioPacket(seq, 88200 + 352u * (seq - 1u), false, Bytes(1412, 0));
    EXPECT_TRUE(session->isConnected());
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(RAOPSessionInterruptionTest, ControlListenerKeepsServingAfterTheReport)
{
    connectPlain();
    session->sendRTPAudioPacket(1, 88200, true, Bytes(1412, 0));
    receiver.closeConnection();
    ASSERT_TRUE(reports.waitForCount(1));
    // The hung-up socket is no longer watched; retransmission requests are still served.
    receiver.sendRetransmitRequest(1, 1);
    ASSERT_TRUE(receiver.waitUntil([&] { return !receiver.controlPackets().empty(); }));
    EXPECT_EQ(receiver.controlPackets().front().bytes[1], 0xD6);
    EXPECT_EQ(reports.reports().size(), 1u);
}

TEST(RAOPSessionProbeTest, ReachabilityOfAListenerAClosedPortAndABadAddress)
{
    FakeRAOPReceiver receiver(FakeRAOPReceiver::Mode::plain, "127.0.0.5");
    EXPECT_TRUE(RAOPSession::probeSpeakerReachable("127.0.0.5", receiver.rtspPort(), std::chrono::milliseconds(400)));
    EXPECT_FALSE(
        RAOPSession::probeSpeakerReachable("not an address", receiver.rtspPort(), std::chrono::milliseconds(400)));
    EXPECT_FALSE(RAOPSession::probeSpeakerReachable("", receiver.rtspPort(), std::chrono::milliseconds(400)));
    receiver.stopListening();
    EXPECT_FALSE(RAOPSession::probeSpeakerReachable("127.0.0.5", receiver.rtspPort(), std::chrono::milliseconds(400)));
}

} // namespace
} // namespace tandrel::test
