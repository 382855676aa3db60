/*
 * Checks what a session puts on the wire by running it against a fake receiver on loopback and
 * comparing the recorded datagrams with bytes built here. The free helpers compose expected
 * packets and read NTP times back out of replies, so the expectations do not come from the session
 * under test. Datagrams arrive asynchronously, so a test connects, triggers traffic, waits until
 * the receiver's record is long enough, and then compares. The retransmission tests also keep a
 * copy of what they sent, against which the resent packets are matched.
 */
#include "tests/raop/support/RAOPSessionFixture.h"

#include "raop/ALACEncoder.h"

#include <atomic>
#include <future>
#include <iostream>

namespace tandrel::test {
namespace {

using namespace std::chrono_literals;

using RAOPSessionStreamTest = RAOPSessionFixture;

// Fills one packet with a constant stereo pair, interleaved left then right. The encoded frame is
// 1412 bytes, which with the 12 header bytes makes the 1424 checked below.
Bytes alacFrameOf(std::int16_t left, std::int16_t right)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < ALACEncoder::kFramesPerPacket; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    const auto frame = ALACEncoder::encodeVerbatim352(samples);
    return Bytes(frame.begin(), frame.end());
}

// Sequence number and timestamp go in big-endian, so 88200 (0x00015888) becomes 00 01 58 88. The
// last four bytes are the fixed RTP source identifier, so a match needs a session that sends the
// same one.
Bytes rtpHeader(std::uint8_t marker, std::uint16_t seq, std::uint32_t timestamp)
{
    return { 0x80, marker, std::uint8_t(seq >> 8), std::uint8_t(seq), std::uint8_t(timestamp >> 24),
        std::uint8_t(timestamp >> 16), std::uint8_t(timestamp >> 8), std::uint8_t(timestamp), 0x4C, 0x45, 0x46, 0x54 };
}

// Reads eight big-endian bytes. The checked at() throws on a packet that is too short, so the test
// fails instead of reading past the end.
std::uint64_t ntpAt(const Bytes& packet, std::size_t offset)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | packet.at(offset + i);
    return value;
}

// Seconds since 1900 above, the binary fraction below.
std::uint64_t ntpOf(std::chrono::system_clock::time_point time)
{
    // NTP counts from 1900 and the system clock from 1970; this is the distance between the two in
    // seconds.
    constexpr std::uint64_t kUnixToNTPSeconds = 2'208'988'800;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const auto seconds = static_cast<std::uint64_t>(nanos / 1'000'000'000);
    // Shifting before dividing keeps the fraction: half a second, 500'000'000 ns, gives
    // 0x80000000, while dividing first would give 0. The remainder is below 2^30, so the shifted
    // value stays within 64 bits.
    const auto fraction = (static_cast<std::uint64_t>(nanos % 1'000'000'000) << 32) / 1'000'000'000;
    return ((seconds + kUnixToNTPSeconds) << 32) | fraction;
}

double secondsBetween(std::uint64_t earlierNTP, std::uint64_t laterNTP)
{
    // The unsigned difference is reinterpreted as signed, so a "later" time that is slightly
    // earlier gives a small negative number and not a huge one. One second is 2^32 units.
    return static_cast<double>(static_cast<std::int64_t>(laterNTP - earlierNTP)) / 4294967296.0;
}

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(RAOPSessionStreamTest, AudioPacketsCarryTheALACFrameAfterTheirHeader)
{
    connectPlain();
    const Bytes frame = alacFrameOf(-1, 0);
    session->sendRTPAudioPacket(1, 88200, true, frame);
    session->sendRTPAudioPacket(2, 88552, false, frame);
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.audioPackets().size() >= 2; }));
    const auto packets = receiver.audioPackets();
    // The flag passed as true sets the top bit of the second byte, 0xE0 against 0x60 for the
    // packet that follows.
    EXPECT_EQ(packets[0].bytes, concat(rtpHeader(0xE0, 1, 88200), frame));
    EXPECT_EQ(packets[1].bytes, concat(rtpHeader(0x60, 2, 88552), frame));
    EXPECT_EQ(packets[0].bytes.size(), 1424u);
}

TEST_F(RAOPSessionStreamTest, SyncPacketsGoToTheControlPort)
{
    connectPlain();
    session->sendRTPSyncPacket(true, 88200, 44100, 0x0102030405060708ULL);
    session->sendRTPSyncPacket(false, 132300, 44100, 0x1112131415161718ULL);
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.controlPackets().size() >= 2; }));
    const auto packets = receiver.controlPackets();
    // Bytes 4 to 7 hold the timestamp less the 44100 passed with it: 88200 - 44100 = 44100, or
    // 0xAC44. The NTP time follows, then the full timestamp 0x00015888. The first argument turns
    // 0x80 into 0x90.
    EXPECT_EQ(packets[0].bytes,
        (Bytes { 0x90, 0xD4, 0x00, 0x07, 0x00, 0x00, 0xAC, 0x44, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00,
            0x01, 0x58, 0x88 }));
    EXPECT_EQ(packets[1].bytes,
        (Bytes { 0x80, 0xD4, 0x00, 0x07, 0x00, 0x01, 0x58, 0x88, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x00,
            0x02, 0x04, 0xCC }));
}

TEST_F(RAOPSessionStreamTest, NothingIsSentBeforeConnectingOrAfterDisconnecting)
{
    // The session is made here without connecting, so the next two sends run before there is a
    // connection.
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()));
    session->sendRTPAudioPacket(1, 88200, true, alacFrameOf(0, 0));
    session->sendRTPSyncPacket(true, 88200, 44100, 1);
    ASSERT_TRUE(session->connectAndStart(1, 88200, -30).ok());
    session->disconnect();
    session->sendRTPAudioPacket(2, 88552, false, alacFrameOf(0, 0));
    session->sendRTPSyncPacket(false, 88552, 44100, 1);
    // Packets sent after a new connection arrive after anything sent before them: when they are
    // the only ones, nothing else was sent.
    ASSERT_TRUE(session->connectAndStart(9, 91016, -30).ok());
    session->sendRTPAudioPacket(9, 91016, true, alacFrameOf(0, 0));
    session->sendRTPSyncPacket(true, 91016, 44100, 1);
    // Audio and sync travel to different ports, so the arrival of one says nothing about the
    // other; both are awaited.
    ASSERT_TRUE(
        receiver.waitUntil([&] { return !receiver.audioPackets().empty() && !receiver.controlPackets().empty(); }));
    ASSERT_EQ(receiver.audioPackets().size(), 1u);
    // Byte 3 is the low half of the sequence number: 9 shows that the one packet belongs to the
    // second connection, not to 1 or 2.
    EXPECT_EQ(receiver.audioPackets()[0].bytes[3], 9);
    EXPECT_EQ(receiver.controlPackets().size(), 1u);
}

TEST_F(RAOPSessionStreamTest, TimingRequestsAreAnsweredWithTheSessionClock)
{
    connectPlain();
    Bytes shortRequest(31, 0);
    shortRequest[1] = 0xD2;
    Bytes wrongType(32, 0);
    wrongType[1] = 0xD4;
    // The two bad requests go first, so the session meets them before the good one whose answer is
    // awaited.
    receiver.sendRawTiming(shortRequest);
    receiver.sendRawTiming(wrongType);
    receiver.sendTimingRequest(7, 0x1011121314151617ULL);
    ASSERT_TRUE(receiver.waitUntil([&] { return !receiver.timingReplies().empty(); }));
    const Bytes reply = receiver.timingReplies().front().bytes;
    ASSERT_EQ(reply.size(), 32u);
    // The reply repeats the request's sequence number 7 and, in bytes 8 to 15, the time the
    // request carried. Arrival and sending times follow at offsets 16 and 24.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 16),
        (Bytes { 0x80, 0xD3, 0x00, 0x07, 0, 0, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17 }));
    EXPECT_EQ(ntpAt(reply, 24), kFixedNTPTime); // sent now, on the session's clock
    EXPECT_LE(ntpAt(reply, 16), kFixedNTPTime); // came a moment earlier
    receiver.sendTimingRequest(8, 1);
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.timingReplies().size() >= 2; }));
    EXPECT_EQ(receiver.timingReplies().size(), 2u); // the two bad requests got no answer
    EXPECT_EQ(session->ntpSyncExchanges(), 2);
}

// The first answer's reading of the clock waits until the test lets it go: a request sent meanwhile
// waits in the socket, as one does while the process is frozen.
TEST_F(RAOPSessionStreamTest, ATimingRequestHeldInTheSocketIsAnsweredWithItsArrivalTime)
{
    // Shared by the test and the session's clock function through a shared_ptr, so it lives as
    // long as either still uses it. The promise must be declared before the future that is
    // initialised from it.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> readings { 0 };
    };
    auto gate = std::make_shared<Gate>();
    session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()), "LEFT", [gate] {
        // Just one reading sees 0, so the promise is fulfilled once; a second set_value would
        // throw. The reading has to come from the first timing answer: if connecting read the
        // clock, it would block here before the test could release it.
        if (gate->readings++ == 0) {
            gate->entered.set_value();
            gate->released.wait();
        }
        return ntpOf(std::chrono::system_clock::now());
    });
    ASSERT_TRUE(session->connectAndStart(1, 88200, -30).ok());
    receiver.sendTimingRequest(1, 1);
    // Once this is ready the answering thread is stuck inside the first reply, so the second
    // request cannot be read until the release.
    ASSERT_EQ(gate->entered.get_future().wait_for(10s), std::future_status::ready);
    const std::uint64_t sentAt = ntpOf(std::chrono::system_clock::now());
    receiver.sendTimingRequest(2, 2);
    std::this_thread::sleep_for(1s);
    gate->release.set_value();
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.timingReplies().size() >= 2; }));

    const Bytes held = receiver.timingReplies()[1].bytes;
    // Confirms that the second reply answers request 2 before its times are judged.
    ASSERT_EQ(held[3], 2);
    const double arrivedAfterSending = secondsBetween(sentAt, ntpAt(held, 16));
    const double heldFor = secondsBetween(ntpAt(held, 16), ntpAt(held, 24));
    std::cout << "held request: received " << arrivedAfterSending * 1000 << " ms after it was sent, answered "
              << heldFor * 1000 << " ms later\n";
    // Loopback delivers at once; stamped when read, the arrival would be the second late.
    EXPECT_NEAR(arrivedAfterSending, 0.0, 0.1);
    // The sleep lasts at least a second but starts just after the send, so a hundredth is left for
    // delivery and clock differences.
    EXPECT_GE(heldFor, 0.99);
}

// Remembers the packets sent, so that an answer can be compared with the original bytes.
class RetransmissionTest : public RAOPSessionFixture {
protected:
    // Sends one packet per sequence number, with a frame that names it.
    void sendPackets(std::uint16_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            // The cast wraps: starting at 65534, four packets get 65534, 65535, 0 and 1.
            const auto seq = static_cast<std::uint16_t>(first + i);
            // The expected copy must be built from the same values as the call below it. The left
            // sample carries the sequence number, so a wrong packet differs in its frame as well
            // as its header.
            sent_[seq] = concat(rtpHeader(i == 0 ? 0xE0 : 0x60, seq, 352u * seq), alacFrameOf(std::int16_t(seq), 1));
            session->sendRTPAudioPacket(seq, 352u * seq, i == 0, alacFrameOf(std::int16_t(seq), 1));
        }
    }

    // Sync packets (0xD4) reach the control port too, so the record is filtered by type; the size
    // check comes first to keep the index valid.
    std::vector<ReceivedDatagram> resent() const
    {
        std::vector<ReceivedDatagram> packets;
        for (auto& packet : receiver.controlPackets()) {
            if (packet.bytes.size() > 1 && packet.bytes[1] == 0xD6)
                packets.push_back(packet);
        }
        return packets;
    }

    // Expects exactly these packets in this order. A resent packet is four bytes, 80 D6 and the
    // sequence number, followed by the whole original; for 513 they are 80 D6 02 01. A failed size
    // check leaves only this helper, not the calling test, and keeps the loop within bounds.
    void expectResent(const std::vector<std::uint16_t>& seqs)
    {
        const auto packets = resent();
        ASSERT_EQ(packets.size(), seqs.size());
        for (std::size_t i = 0; i < seqs.size(); ++i)
            EXPECT_EQ(packets[i].bytes,
                concat({ 0x80, 0xD6, std::uint8_t(seqs[i] >> 8), std::uint8_t(seqs[i]) }, sent_.at(seqs[i])));
    }

    // Keyed by sequence number; sending a number again replaces its entry.
    std::map<std::uint16_t, Bytes> sent_;
};

TEST_F(RetransmissionTest, RequestedPacketsAreResentWhole)
{
    connectPlain();
    sendPackets(1, 10);
    receiver.sendRetransmitRequest(3, 2);
    ASSERT_TRUE(receiver.waitUntil([&] { return resent().size() >= 2; }));
    expectResent({ 3, 4 });
    // The count is added once the whole answer is sent, just after the receiver may hold it.
    EXPECT_TRUE(eventually([&] { return session->retransmittedCount() == 2; })) << session->retransmittedCount();
    ASSERT_TRUE(eventually([&] {
        return log->contains("I [LEFT] UDP requests: 1 retransmission requests served, 2 packets resent; dropped: 0 "
                             "from other addresses than 127.0.0.2, 0 over the budget; 0 served in part for the budget");
    }));
}

TEST_F(RetransmissionTest, RequestsWrapAroundTheSequenceNumbers)
{
    connectPlain();
    sendPackets(65534, 4);
    receiver.sendRetransmitRequest(65534, 4);
    ASSERT_TRUE(receiver.waitUntil([&] { return resent().size() >= 4; }));
    expectResent({ 65534, 65535, 0, 1 });
}

TEST_F(RetransmissionTest, OverwrittenSlotsAreNotResent)
{
    connectPlain();
    sendPackets(1, 513); // 513 takes the slot of 1
    receiver.sendRetransmitRequest(1, 2);
    // The logged count covers the finished answer, so a resent packet 1 would show up as 2
    // packets.
    ASSERT_TRUE(eventually([&] { return log->contains("1 retransmission requests served, 1 packets resent;"); }));
    ASSERT_TRUE(receiver.waitUntil([&] { return !resent().empty(); }));
    expectResent({ 2 });
}

TEST_F(RetransmissionTest, LargeRequestsAreServedUpTo64Packets)
{
    connectPlain();
    sendPackets(1, 100);
    // Asks for more than the 100 packets sent, and 100 exceeds the limit, so the 64 comes from the
    // limit and not from running out of packets.
    receiver.sendRetransmitRequest(1, 300);
    ASSERT_TRUE(eventually([&] { return log->contains("1 retransmission requests served, 64 packets resent;"); }));
    ASSERT_TRUE(receiver.waitUntil([&] { return resent().size() >= 64; }));
    EXPECT_EQ(resent().size(), 64u);
    EXPECT_EQ(session->retransmittedCount(), 64);
}

TEST_F(RetransmissionTest, MalformedRequestsAreIgnored)
{
    connectPlain();
    sendPackets(1, 4);
    receiver.sendRawControl({ 0x80, 0xD5, 0, 1, 0, 1, 0 }); // 7 bytes
    receiver.sendRawControl({ 0x80, 0xD4, 0, 1, 0, 1, 0, 1 });
    receiver.sendRetransmitRequest(1, 0);
    // The valid request goes last; its answer shows that the session got past the bad ones.
    receiver.sendRetransmitRequest(2, 1);
    ASSERT_TRUE(receiver.waitUntil([&] { return resent().size() >= 1; }));
    ASSERT_TRUE(eventually([&] { return log->contains("UDP requests:"); }));
    expectResent({ 2 });
    // The request for no packet is not one served.
    EXPECT_TRUE(log->contains("1 retransmission requests served, 1 packets resent;"));
}

TEST_F(RetransmissionTest, SessionWithoutAControlPortSendsNoSyncAndServesNoRequest)
{
    auto answer = ScriptedAnswer::withStatus(200);
    // The Transport header names a server_port but no control port, which leaves the session's
    // remote control port at 0. The script has to be in place before connecting, when SETUP is
    // answered.
    answer.headers = std::vector<Header> { { "Session", "1" },
        { "Transport", "RTP/AVP/UDP;unicast;server_port=" + std::to_string(receiver.audioPort()) } };
    receiver.script("SETUP", answer);
    connectPlain();
    EXPECT_EQ(session->remoteControlPort(), 0);
    sendPackets(1, 2);
    session->sendRTPSyncPacket(true, 88200, 44100, 1);
    receiver.sendRetransmitRequest(1, 1);
    // The timing thread answers on its own port; once its reply is back, the control thread has had
    // the request at least as long.
    receiver.sendTimingRequest(1, 1);
    ASSERT_TRUE(receiver.waitUntil([&] { return !receiver.timingReplies().empty(); }));
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.audioPackets().size() >= 2; }));
    EXPECT_TRUE(receiver.controlPackets().empty());
    EXPECT_EQ(session->retransmittedCount(), 0);
}

} // namespace
} // namespace tandrel::test
