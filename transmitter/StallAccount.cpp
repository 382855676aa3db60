/*
 * Turns clock readings taken around a flush into one log line. The constructor must run while the
 * clock still holds its old anchor; close() reads the same clock after re-anchoring, and line()
 * works from the difference. Dropped quanta are counted apart from both, so a later call to line()
 * can show a higher figure.
 */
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

// Needs the clock before it is re-anchored. With the anchor at 100 s, 1.995 s elapsed and now at
// 102.6 s, the audio sent so far ends at 101.995 s and the drift is 0.605 s.
StallAccount::StallAccount(UnixSeconds now, const RTPStreamClock& clock)
    : sinceLastQuantum_(now - clock.lastQuantumWallTime)
    , drift_(now - (clock.streamAnchorUnixTime + clock.elapsed()))
    , audioEnd_(clock.streamAnchorUnixTime + clock.elapsed())
{
}

void StallAccount::close(const RTPStreamClock& clock, RTPPosition flushed, std::vector<Side> sides)
{
    resumes_ = clock.streamAnchorUnixTime + clock.elapsed();
    flushed_ = flushed;
    sides_ = std::move(sides);
}

std::string StallAccount::line() const
{
    // The divisor is a double, so this is about 7.98 ms and not zero. The position FLUSH names
    // lies 9 + 126 = 135 quanta, about 1.078 s, before the first real packet.
    const UnixSeconds quantum(RTPStreamClock::kFramesPerQuantum / RTPStreamClock::kSampleRate);
    // FLUSH names a position a latency before the pre-roll (StreamPreRoll::flushNamed).
    const UnixSeconds flushedPlays = resumes_ - (StreamPreRoll::kPackets + StreamPreRoll::kFlushLookBack) * quantum;
    // A gap between quanta is the sender's own stall; without one, the quanta came in step with
    // each other but more slowly than the clock.
    const std::string cause = sinceLastQuantum_ > RTPStreamClock::kMaxDeviation
        ? "the process or the capture stalled " + milliseconds(sinceLastQuantum_)
        : "the capture fell " + milliseconds(drift_) + " behind the stream's clock";
    const auto dropped = static_cast<double>(droppedQuanta());
    std::string line = "Re-anchored: " + cause + "; " + milliseconds(dropped * quantum)
        + " of audio dropped; the receivers play " + milliseconds(resumes_ - audioEnd_) + " of silence";
    for (const Side& side : sides_) {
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
        line += " at seq=" + std::to_string(flushed_.seq) + ", rtptime=" + std::to_string(flushed_.rtpTimestamp)
            + ", plays at " + wallTime(flushedPlays);
    }
    return line;
}

} // namespace tandrel
