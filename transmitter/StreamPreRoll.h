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
// docs/network-lab.md has the measurements. Stateless; `open` on the sending thread.
namespace StreamPreRoll {

inline constexpr std::uint16_t kPackets = 9;
inline constexpr std::uint32_t kSamples = kPackets * RTPStreamClock::kFramesPerQuantum;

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

// Opens the stream on `session` ahead of its first real packet `firstReal`, which plays at
// `playTime`: the opening sync (marked first) names the pre-roll's first packet and the time it
// plays, then the silent packets go out, the first marked first. The caller sends `firstReal`
// next, unmarked.
void open(RAOPSession& session, RTPPosition firstReal, UnixSeconds playTime);

} // namespace StreamPreRoll

} // namespace tandrel
