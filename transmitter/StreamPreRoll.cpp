#include "transmitter/StreamPreRoll.h"

#include "raop/ALACEncoder.h"
#include "raop/RAOPSession.h"

namespace tandrel::StreamPreRoll {

void open(RAOPSession& session, RTPPosition firstReal, UnixSeconds playTime)
{
    // Encoded once; an empty input encodes silence.
    static const ALACEncoder::EncodedFrame silence = ALACEncoder::encodeVerbatim352({});
    const RTPPosition first = start(firstReal);
    // The same RTP-to-time mapping as the real packets': the pre-roll plays right before them.
    const UnixSeconds firstPlays = playTime - UnixSeconds(kSamples / RTPStreamClock::kSampleRate);
    session.sendRTPSyncPacket(
        true, first.rtpTimestamp, RTPStreamClock::kLatencySamples, unixToNTP64(firstPlays.count()));
    for (std::uint16_t i = 0; i < kPackets; ++i) {
        session.sendRTPAudioPacket(static_cast<std::uint16_t>(first.seq + i),
            first.rtpTimestamp + i * RTPStreamClock::kFramesPerQuantum, i == 0, silence);
    }
}

} // namespace tandrel::StreamPreRoll
