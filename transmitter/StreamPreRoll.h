#pragma once

#include "transmitter/RTPStreamClock.h"

#include <cstdint>

namespace tandrel {

class RAOPSession;

// Where a packet sits in a stream: its sequence number and RTP timestamp, both wrapping.
struct RTPPosition {
    std::uint16_t seq = 0;
    std::uint32_t rtpTimestamp = 0;

    bool operator==(const RTPPosition&) const = default;
};

// How a stream opens on an AirPlay receiver. A stock receiver (shairport-sync) never plays the
// first 9 packets it receives of a stream, after RECORD and after FLUSH alike, whatever their
// timestamps: 72 ms of audio were lost at every start, flush and re-attachment. So an opening
// sends 9 silent packets on the 9 positions just before the first real packet, in one burst, the
// first of them marked first and named by RECORD's or FLUSH's RTP-Info and by the opening sync;
// the real audio follows unmarked and plays at its anchor as before. The receiver drops packets
// on positions it already had before a FLUSH, so a restart puts its pre-roll on unsent positions.
//
// A FLUSH that the receiver's player takes while it still holds packets from before the position
// the FLUSH names makes it drop them and begin the stream anew, more than a second after a
// receiver that took the same FLUSH without (lab: 51,423 frames). One that names a position at or
// before everything it holds is let go, and it plays on: it then skips the 9 packets after the
// last one it played, whether that was a packet sent before the stall or not. A receiver can hold
// the last packets before a stall when the FLUSH comes (a sender frozen between stamping a quantum
// and sending it sends it on waking, right before the FLUSH). So a restart after a FLUSH names a
// position a latency back, older than any packet a receiver can still be waiting to play, in the
// FLUSH, the opening sync and a silent first-marked packet there (the receiver drops it: it had
// that position); the 9 silent packets on unsent positions follow, unmarked, and whatever the
// receiver held, its skip ends on them. docs/network-lab.md has the measurements. Stateless;
// `open` on the sending thread.
namespace StreamPreRoll {

inline constexpr std::uint16_t kPackets = 9;
inline constexpr std::uint32_t kSamples = kPackets * RTPStreamClock::kFramesPerQuantum;
// Positions between what a restart's FLUSH names and its pre-roll: a latency of packets, the most
// a receiver holds unplayed.
inline constexpr std::uint16_t kFlushLookBack
    = (RTPStreamClock::kLatencySamples + RTPStreamClock::kFramesPerQuantum - 1) / RTPStreamClock::kFramesPerQuantum;

// What the stream opens after on the receiver.
enum class Opening { record, flush };

// The pre-roll's first packet, for a stream whose first real packet is `firstReal`.
constexpr RTPPosition start(RTPPosition firstReal)
{
    return { static_cast<std::uint16_t>(firstReal.seq - kPackets), firstReal.rtpTimestamp - kSamples };
}
// The first real packet after a pre-roll that begins at `start`.
constexpr RTPPosition firstRealAfter(RTPPosition start)
{
    return { static_cast<std::uint16_t>(start.seq + kPackets), start.rtpTimestamp + kSamples };
}

// The position a restart's FLUSH names, for a pre-roll that begins at `start`.
constexpr RTPPosition flushNamed(RTPPosition start)
{
    return { static_cast<std::uint16_t>(start.seq - kFlushLookBack),
        start.rtpTimestamp - kFlushLookBack * RTPStreamClock::kFramesPerQuantum };
}

// Opens the stream on `session` ahead of its first real packet `firstReal`, which plays at
// `playTime`. After RECORD the opening sync (marked first) names the pre-roll's first packet and
// the time it plays, then the silent packets go out, the first marked first. After FLUSH the sync
// and a silent packet marked first name what the FLUSH named (`flushNamed`), then the pre-roll
// goes out unmarked. The caller sends `firstReal` next, unmarked.
void open(RAOPSession& session, RTPPosition firstReal, UnixSeconds playTime, Opening opening);

} // namespace StreamPreRoll

} // namespace tandrel
