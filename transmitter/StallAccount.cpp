#include "transmitter/StallAccount.h"

#include <cmath>
#include <cstdio>

namespace tandrel {

namespace {

std::string milliseconds(UnixSeconds duration)
{
    return std::to_string(std::llround(duration.count() * 1000)) + " ms";
}

std::string wallTime(UnixSeconds time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", time.count());
    return text;
}

} // namespace

void StallAccount::open(UnixSeconds now, const RTPStreamClock& clock)
{
    sinceLastQuantum_ = now - clock.lastQuantumWallTime;
    audioEnd_ = clock.streamAnchorUnixTime + clock.elapsed();
    drift_ = now - audioEnd_;
    droppedQuanta_ = 0;
}

std::string StallAccount::close(const RTPStreamClock& clock, RTPPosition flushed, const std::vector<Side>& sides) const
{
    const UnixSeconds quantum(RTPStreamClock::kFramesPerQuantum / RTPStreamClock::kSampleRate);
    const UnixSeconds resumes = clock.streamAnchorUnixTime + clock.elapsed();
    const UnixSeconds flushedPlays = resumes - StreamPreRoll::kPackets * quantum;
    // A gap between quanta is the sender's own stall; without one, the quanta came in step with
    // each other but not with the clock.
    const std::string cause = sinceLastQuantum_ > RTPStreamClock::kMaxDeviation
        ? "the process or the capture stalled " + milliseconds(sinceLastQuantum_)
        : "the capture drifted " + milliseconds(drift_) + " from the stream's clock";
    std::string line = "Re-anchored: " + cause + "; " + milliseconds(static_cast<double>(droppedQuanta_) * quantum)
        + " of audio dropped; the receivers play " + milliseconds(resumes - audioEnd_) + " of silence";
    for (const Side& side : sides) {
        line += "; FLUSH " + side.role + " « " + side.name + " » ";
        switch (side.result) {
        case Side::Result::flushed:
            line += "done";
            break;
        case Side::Result::failed:
            line += "failed (" + side.error + "), rejoins by re-attachment";
            break;
        case Side::Result::notConnected:
            line += "skipped (not connected), rejoins by re-attachment";
            break;
        }
        line += " at seq=" + std::to_string(flushed.seq) + ", rtptime=" + std::to_string(flushed.rtpTimestamp)
            + ", plays at " + wallTime(flushedPlays);
    }
    return line;
}

} // namespace tandrel
