/*
 * Pins the byte layout of the RAOP datagrams and the announced SDP, and the rule by which failed
 * UDP sends are reported. The packet functions keep no state: builders return their bytes or fill
 * a buffer of the caller's, and the parsers look only at the bytes given, so each test compares
 * literal bytes. Multi-byte fields are big-endian. The failure counter does keep state, so its
 * cases feed whole sequences of send results and check the answer after each one.
 */
#include "raop/RAOPPackets.h"
#include "raop/UDPSendFailureCounter.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RAOPPacketsTest, AnnounceSDPOfTheReferenceSession)
{
    // The session number appears in the o= line, the address in both o= and c=. Each of the eight
    // lines, the last included, ends in CR LF, and the 181 bytes count these.
    const std::string sdp = RAOPPackets::announceSDP(123456789, "192.168.1.20");
    EXPECT_EQ(sdp,
        "v=0\r\n"
        "o=iTunes 123456789 0 IN IP4 192.168.1.20\r\n"
        "s=iTunes\r\n"
        "c=IN IP4 192.168.1.20\r\n"
        "t=0 0\r\n"
        "m=audio 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 AppleLossless\r\n"
        "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\n");
    EXPECT_EQ(sdp.size(), 181u);
}

TEST(RAOPPacketsTest, AudioPacketHeaderAndMarker)
{
    Bytes packet;
    const Bytes payload = { 0xAA, 0xBB };
    // The marker is the top bit of the second byte: 0x60 becomes 0xE0. Sequence, timestamp and
    // source identifier complete the 12-byte header, and the payload follows unchanged.
    RAOPPackets::writeAudioPacket(packet, 0x1234, 0x89ABCDEF, 0x4C454654, true, payload);
    EXPECT_EQ(packet, (Bytes { 0x80, 0xE0, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x4C, 0x45, 0x46, 0x54, 0xAA, 0xBB }));
    // The same buffer again: the second packet replaces the first and is not appended to it.
    RAOPPackets::writeAudioPacket(packet, 0xFFFF, 1, 0x52474854, false, payload);
    EXPECT_EQ(packet, (Bytes { 0x80, 0x60, 0xFF, 0xFF, 0, 0, 0, 1, 0x52, 0x47, 0x48, 0x54, 0xAA, 0xBB }));
}

TEST(RAOPPacketsTest, AudioPacketReusesItsBuffer)
{
    Bytes packet;
    // Room for the header and payload is set aside in advance, so an unchanged data pointer shows
    // that writing the packet did not allocate a new buffer.
    packet.reserve(12 + 1412);
    const auto* storage = packet.data();
    RAOPPackets::writeAudioPacket(packet, 1, 2, 3, false, Bytes(1412, 7));
    EXPECT_EQ(packet.size(), 1424u);
    EXPECT_EQ(packet.data(), storage);
}

TEST(RAOPPacketsTest, SyncPacketSubtractsTheLatencyModulo32Bits)
{
    // Bytes 4 to 7 hold 88200 - 44100 = 44100 = 0xAC44, bytes 8 to 15 the NTP time, and the last
    // four the timestamp before the subtraction, 88200 = 0x15888. The first packet starts with
    // 0x90, later ones with 0x80.
    const auto first = RAOPPackets::syncPacket(true, 88200, 44100, 0x0102030405060708ULL);
    EXPECT_EQ(Bytes(first.begin(), first.end()),
        (Bytes { 0x90, 0xD4, 0x00, 0x07, 0x00, 0x00, 0xAC, 0x44, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00,
            0x01, 0x58, 0x88 }));
    const auto wrapped = RAOPPackets::syncPacket(false, 100, 44100, 0);
    EXPECT_EQ(wrapped[0], 0x80);
    // 100 - 44100 = -44000 = 0xFFFF5820 modulo 2^32.
    EXPECT_EQ(Bytes(wrapped.begin() + 4, wrapped.begin() + 8), (Bytes { 0xFF, 0xFF, 0x54, 0x20 }));
}

TEST(RAOPPacketsTest, ResentPacketCarriesTheStoredPacketWhole)
{
    Bytes resent;
    // Four bytes go in front, with 65534 = 0xFFFE as the sequence; the stored packet keeps its own
    // header behind them.
    RAOPPackets::writeRetransmittedPacket(resent, 65534, Bytes { 0x80, 0x60, 0xFF, 0xFE });
    EXPECT_EQ(resent, (Bytes { 0x80, 0xD6, 0xFF, 0xFE, 0x80, 0x60, 0xFF, 0xFE }));
}

TEST(RAOPPacketsTest, TimingReplyCopiesSequenceAndOriginAndStampsArrivalAndDeparture)
{
    // Byte 0 stays zero and the request is still recognised: the length of 32 and the type 0xD2
    // are what these tests depend on.
    Bytes request(32, 0);
    request[1] = 0xD2;
    request[2] = 0x00;
    request[3] = 0x07;
    for (int i = 0; i < 8; ++i)
        request[24 + i] = static_cast<std::uint8_t>(0x10 + i);
    ASSERT_TRUE(RAOPPackets::isTimingRequest(request));
    // The origin moves from bytes 24 to 31 of the request to bytes 8 to 15 of the reply. Arrival
    // and departure follow in 32.32 fixed point: the fractions 0x80000000 and 0x40000000 are a
    // half and a quarter of a second.
    const auto reply = RAOPPackets::timingReply(request, 0xE000000180000000ULL, 0xE000000240000000ULL);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()),
        (Bytes { 0x80, 0xD3, 0x00, 0x07, 0, 0, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xE0, 0x00, 0x00,
            0x01, 0x80, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00, 0x00 }));
}

TEST(RAOPPacketsTest, DurationsInNTPUnits)
{
    using namespace std::chrono_literals;
    // The upper 32 bits are whole seconds, the lower ones the fraction: 750 ms is 0.75 * 2^32 = 3
    // * 2^30.
    const struct {
        std::chrono::nanoseconds duration;
        std::uint64_t ntp;
    } cases[] = {
        { 0ns, 0 },
        { 1s, 1ULL << 32 },
        { 750ms, 3ULL << 30 },
        { 3600s, 3600ULL << 32 }, // nanoseconds times 2^32 overflow 64 bits
        { -5ms, 0 }, // a clock set back: no age
    };
    for (const auto& c : cases)
        EXPECT_EQ(RAOPPackets::ntpDuration(c.duration), c.ntp) << c.duration.count() << " ns";
}

TEST(RAOPPacketsTest, OnlyWellFormedRequestsAreRecognised)
{
    Bytes timing(32, 0);
    timing[1] = 0xD2;
    // One byte short of 32 is refused. So is 0xD3 below, the type of a reply, which must not be
    // answered as if it were a request.
    EXPECT_FALSE(RAOPPackets::isTimingRequest(Bytes(timing.begin(), timing.end() - 1)));
    timing[1] = 0xD3;
    EXPECT_FALSE(RAOPPackets::isTimingRequest(timing));

    // Bytes 4 and 5 are the first sequence, 0xFFFE = 65534, and bytes 6 and 7 the count, 0x012C =
    // 300. Such a range passes the 16-bit limit, and the parser hands it on as it stands.
    const Bytes retransmit = { 0x80, 0xD5, 0x00, 0x01, 0xFF, 0xFE, 0x01, 0x2C };
    const auto parsed = RAOPPackets::parseRetransmitRequest(retransmit);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->firstSeq, 65534);
    EXPECT_EQ(parsed->count, 300); // the listener caps it, not the parser
    EXPECT_FALSE(RAOPPackets::parseRetransmitRequest(Bytes(retransmit.begin(), retransmit.end() - 1)));
    EXPECT_FALSE(RAOPPackets::parseRetransmitRequest(Bytes { 0x80, 0xD4, 0, 0, 0, 0, 0, 1 }));
}

TEST(UDPSendFailureCounterTest, EighthConsecutiveNetworkFailureReports)
{
    // 0 stands for a send that went through.
    const struct {
        std::string name;
        std::vector<int> outcomes;
        std::vector<bool> reports;
    } cases[] = {
        { "seven do not report", std::vector<int>(7, ENETUNREACH), std::vector<bool>(7, false) },
        { "the eighth and later ones do", std::vector<int>(9, ECONNREFUSED),
            { false, false, false, false, false, false, false, true, true } },
        { "a success restarts the run", { EHOSTUNREACH, EPIPE, EPIPE, EPIPE, EPIPE, EPIPE, EPIPE, 0, EPIPE },
            std::vector<bool>(9, false) },
        { "a full buffer neither counts nor breaks the run",
            { ENETUNREACH, ENETUNREACH, ENETUNREACH, ENOBUFS, EAGAIN, ENETUNREACH, ENETUNREACH, ENETUNREACH,
                ENETUNREACH, ENETUNREACH },
            { false, false, false, false, false, false, false, false, false, true } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new counter for each case, since a run left over from the case before would shift the
        // reports.
        UDPSendFailureCounter counter;
        for (std::size_t i = 0; i < testCase.outcomes.size(); ++i) {
            bool reported = false;
            if (testCase.outcomes[i] == 0)
                counter.recordSuccess();
            else
                reported = counter.recordFailure(testCase.outcomes[i]);
            EXPECT_EQ(reported, testCase.reports[i]) << "send " << i;
        }
    }
}

} // namespace
} // namespace tandrel
