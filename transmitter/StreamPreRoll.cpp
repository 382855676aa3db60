#include "transmitter/StreamPreRoll.h"

#include "raop/ALACEncoder.h"
#include "raop/RAOPSession.h"

namespace tandrel::StreamPreRoll {

void open(RAOPSession& session, RTPPosition firstReal, UnixSeconds playTime, Opening opening)
{
    // Encoded once; an empty input encodes silence.
    static const ALACEncoder::EncodedFrame silence = ALACEncoder::encodeVerbatim352({});
    const RTPPosition first = start(firstReal);
    const RTPPosition named = opening == Opening::flush ? flushNamed(first) : first;
    // The same RTP-to-time mapping as the real packets': the pre-roll plays right before them.
    const UnixSeconds namedPlays
        = playTime - UnixSeconds((firstReal.rtpTimestamp - named.rtpTimestamp) / RTPStreamClock::kSampleRate);
    session.sendRTPSyncPacket(
        true, named.rtpTimestamp, RTPStreamClock::kLatencySamples, unixToNTP64(namedPlays.count()));
    if (named != first)
        session.sendRTPAudioPacket(named.seq, named.rtpTimestamp, true, silence);
    for (std::uint16_t i = 0; i < kPackets; ++i) {
        session.sendRTPAudioPacket(static_cast<std::uint16_t>(first.seq + i),
            first.rtpTimestamp + i * RTPStreamClock::kFramesPerQuantum, i == 0 && named == first, silence);
    }
}

} // namespace tandrel::StreamPreRoll
