/*
 * Builds the packets and the stream description a sender gives its receiver, and reads the
 * receiver's timing and retransmission requests. An audio packet made by writeAudioPacket can
 * later be wrapped whole by writeRetransmittedPacket to go out again. timingReply indexes its
 * request unchecked, so isTimingRequest must have accepted the datagram first. Nothing is kept
 * between calls.
 */
#include "raop/RAOPPackets.h"

#include <algorithm>

namespace tandrel::RAOPPackets {

namespace {

// Writes the lowest `bytes` bytes of `value`, highest first, and returns the place after them so
// that calls chain: 0x0102 with 2 gives 01 02. The caller provides the room.
std::uint8_t* putBigEndian(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        *out++ = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

} // namespace

std::string announceSDP(std::uint32_t sessionURIId, std::string_view localIP)
{
    const std::string id = std::to_string(sessionURIId);
    const std::string ip(localIP);
    const std::string lines[] = {
        "v=0",
        "o=iTunes " + id + " 0 IN IP4 " + ip,
        "s=iTunes",
        "c=IN IP4 " + ip,
        "t=0 0",
        "m=audio 0 RTP/AVP 96",
        "a=rtpmap:96 AppleLossless",
        "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100",
        "",
    };
    std::string sdp;
    // The separator goes before each line but the first, so the empty last entry leaves the text
    // ending in "\r\n".
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        if (i > 0)
            sdp += "\r\n";
        sdp += lines[i];
    }
    return sdp;
}

void writeAudioPacket(std::vector<std::uint8_t>& out, std::uint16_t seq, std::uint32_t rtpTimestamp, std::uint32_t ssrc,
    bool isFirst, std::span<const std::uint8_t> payload)
{
    out.resize(kRTPHeaderSize + payload.size());
    std::uint8_t* p = out.data();
    *p++ = 0x80;
    *p++ = isFirst ? 0xE0 : 0x60;
    p = putBigEndian(p, seq, 2);
    p = putBigEndian(p, rtpTimestamp, 4);
    p = putBigEndian(p, ssrc, 4);
    std::copy(payload.begin(), payload.end(), p);
}

std::array<std::uint8_t, kSyncPacketSize> syncPacket(
    bool isFirst, std::uint32_t currentRTP, std::uint32_t latencySamples, std::uint64_t ntpTimestamp)
{
    std::array<std::uint8_t, kSyncPacketSize> packet {};
    std::uint8_t* p = packet.data();
    *p++ = isFirst ? 0x90 : 0x80;
    *p++ = 0xD4;
    p = putBigEndian(p, 0x0007, 2);
    p = putBigEndian(p, static_cast<std::uint32_t>(currentRTP - latencySamples), 4); // modulo 2^32
    p = putBigEndian(p, ntpTimestamp, 8);
    putBigEndian(p, currentRTP, 4);
    return packet;
}

void writeRetransmittedPacket(
    std::vector<std::uint8_t>& out, std::uint16_t seq, std::span<const std::uint8_t> storedPacket)
{
    out.resize(kRetransmitHeaderSize + storedPacket.size());
    out[0] = 0x80;
    out[1] = 0xD6;
    putBigEndian(out.data() + 2, seq, 2);
    std::copy(storedPacket.begin(), storedPacket.end(), out.begin() + kRetransmitHeaderSize);
}

bool isTimingRequest(std::span<const std::uint8_t> datagram)
{
    return datagram.size() >= kTimingPacketSize && datagram[1] == 0xD2;
}

std::array<std::uint8_t, kTimingPacketSize> timingReply(
    std::span<const std::uint8_t> request, std::uint64_t ntpReceived, std::uint64_t ntpTransmitted)
{
    std::array<std::uint8_t, kTimingPacketSize> reply {};
    reply[0] = 0x80;
    reply[1] = 0xD3;
    reply[2] = request[2];
    reply[3] = request[3];
    // The request's own transmit time goes back as origin: with it the receiver can work out the
    // round trip without remembering what it sent.
    std::copy(request.begin() + 24, request.begin() + 32, reply.begin() + 8);
    putBigEndian(reply.data() + 16, ntpReceived, 8);
    putBigEndian(reply.data() + 24, ntpTransmitted, 8);
    return reply;
}

// A negative duration counts as 0. 1.5 s becomes 1 << 32 plus (500,000,000 << 32) / 10^9 = 2^31,
// together 6442450944. The remainder stays below 2^30, so its shift fits in 64 bits.
std::uint64_t ntpDuration(std::chrono::nanoseconds duration)
{
    constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
    const auto nanos = static_cast<std::uint64_t>(std::max(duration.count(), std::int64_t { 0 }));
    // Whole seconds apart: the nanoseconds shifted whole would overflow.
    return ((nanos / kNanosPerSecond) << 32) + ((nanos % kNanosPerSecond) << 32) / kNanosPerSecond;
}

std::optional<RetransmitRequest> parseRetransmitRequest(std::span<const std::uint8_t> datagram)
{
    // The size test comes first: it covers byte 1 here and bytes 4 to 7 below. Longer datagrams
    // pass and their rest is ignored.
    if (datagram.size() < kMinRetransmitRequestSize || datagram[1] != 0xD5)
        return std::nullopt;
    return RetransmitRequest { readBigEndian16(datagram, 4), readBigEndian16(datagram, 6) };
}

} // namespace tandrel::RAOPPackets
