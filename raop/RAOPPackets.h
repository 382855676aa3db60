#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The session's wire formats besides RTSP text: the SDP of ANNOUNCE and the UDP packets. All
// multi-byte fields big-endian. Pure functions; any thread.
namespace RAOPPackets {

inline constexpr std::size_t kRTPHeaderSize = 12;
inline constexpr std::size_t kSyncPacketSize = 20;
inline constexpr std::size_t kTimingPacketSize = 32;
inline constexpr std::size_t kRetransmitHeaderSize = 4;
inline constexpr std::size_t kMinRetransmitRequestSize = 8;

// Nine lines joined by "\r\n", the last empty: the stream of ALACEncoder (352 frames, 16 bits,
// 2 channels, 44100 Hz). 181 bytes for session 123456789 at 192.168.1.20.
std::string announceSDP(std::uint32_t sessionURIId, std::string_view localIP);

// RTP audio packet: 0x80, 0xE0 (first of a stream) or 0x60, seq, timestamp, ssrc, payload.
// Written into `out`, which keeps its capacity: no allocation when it already holds the packet.
void writeAudioPacket(std::vector<std::uint8_t>& out, std::uint16_t seq, std::uint32_t rtpTimestamp, std::uint32_t ssrc,
    bool isFirst, std::span<const std::uint8_t> payload);

// Sync packet: 0x90 (first) or 0x80, 0xD4, 0x0007, currentRTP - latency, NTP time, currentRTP.
std::array<std::uint8_t, kSyncPacketSize> syncPacket(
    bool isFirst, std::uint32_t currentRTP, std::uint32_t latencySamples, std::uint64_t ntpTimestamp);

// Resent packet: 0x80, 0xD6, seq, the stored audio packet with its own RTP header.
void writeRetransmittedPacket(
    std::vector<std::uint8_t>& out, std::uint16_t seq, std::span<const std::uint8_t> storedPacket);

// A timing request is at least 32 bytes with 0xD2 in byte 1.
bool isTimingRequest(std::span<const std::uint8_t> datagram);
// 0x80, 0xD3, the request's bytes 2-3, 0, origin = the request's bytes 24-31, then the NTP times
// the request arrived and the reply leaves. The receiver takes its clock's offset from the middle
// of the two: a request that waited in the socket must not shift it.
std::array<std::uint8_t, kTimingPacketSize> timingReply(
    std::span<const std::uint8_t> request, std::uint64_t ntpReceived, std::uint64_t ntpTransmitted);
// A duration in NTP units (2^-32 s).
std::uint64_t ntpDuration(std::chrono::nanoseconds duration);

struct RetransmitRequest {
    std::uint16_t firstSeq = 0;
    std::uint16_t count = 0; // as requested, not capped
};
// At least 8 bytes with 0xD5 in byte 1; first sequence number in bytes 4-5, count in 6-7.
std::optional<RetransmitRequest> parseRetransmitRequest(std::span<const std::uint8_t> datagram);

} // namespace RAOPPackets

} // namespace tandrel
