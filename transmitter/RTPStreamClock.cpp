/*
 * Stamps outgoing quanta with sequence number, RTP timestamp and play time, and judges whether
 * that timeline still matches the wall clock. Play time is the anchor plus the samples already
 * stamped, so a correction moves the anchor and leaves the timestamps continuous. checkQuantum has
 * to run before advance, since it sets the anchor for the first quantum, and advance then stamps
 * and moves the counters.
 */
#include "transmitter/RTPStreamClock.h"

#include <cmath>

namespace tandrel {

namespace {

constexpr double kNTPEraOffset = 2208988800.0; // seconds from 1900 to 1970
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

} // namespace

std::uint64_t unixToNTP64(double secondsSince1970)
{
    const double t = secondsSince1970 + kNTPEraOffset;
    // Before 1900 the fraction would be negative and has no unsigned form.
    if (!std::isfinite(t) || t < 0.0 || t >= kTwoTo64)
        return 0;
    const double whole = std::trunc(t);
    // The fraction is in units of 2^-32 s, so half a second becomes 2147483648.
    const auto fraction = static_cast<std::uint64_t>((t - whole) * kTwoTo32);
    // Seconds past 2^32 wrap into the next NTP era, as the 32-bit field does.
    const auto seconds = static_cast<std::uint64_t>(std::fmod(whole, kTwoTo32));
    return (seconds << 32) | (fraction & 0xFFFF'FFFFu);
}

void RTPStreamClock::restart()
{
    seqNumber = kInitialSeq;
    rtpTimestamp = kInitialRTP;
    packetsSentCount = 0;
    openedAtIndex = 0;
    // Zero stands for not set: isOutOfStep skips a comparison whose time is zero.
    streamAnchorUnixTime = UnixSeconds {};
    lastQuantumWallTime = UnixSeconds {};
    forceImmediateSyncPacket = true;
}

UnixSeconds RTPStreamClock::elapsed() const
{
    // Unsigned difference: keeps counting through the 2^32 wrap of the RTP timestamp.
    const std::uint32_t samples = rtpTimestamp - kInitialRTP;
    return UnixSeconds(samples / kSampleRate);
}

bool RTPStreamClock::isOutOfStep(UnixSeconds now) const
{
    // Two tests: too long a gap since the last quantum, or a play time too far from now in either
    // direction.
    if (packetsSentCount == 0)
        return false;
    if (lastQuantumWallTime > UnixSeconds::zero() && now - lastQuantumWallTime > kMaxDeviation)
        return true;
    if (streamAnchorUnixTime > UnixSeconds::zero()) {
        const UnixSeconds drift = now - (streamAnchorUnixTime + elapsed());
        return std::abs(drift.count()) > kMaxDeviation.count();
    }
    return false;
}

void RTPStreamClock::reanchor(UnixSeconds now)
{
    // Makes the next quantum's play time equal to now: with 10 s elapsed at time 1000, the anchor
    // becomes 990.
    streamAnchorUnixTime = now - elapsed();
}

void RTPStreamClock::anchorAfterFlush(UnixSeconds now)
{
    reanchor(now);
    lastQuantumWallTime = now;
    forceImmediateSyncPacket = true;
    backlogWindowEnd = now + kBacklogWindow;
}

RTPStreamClock::Check RTPStreamClock::checkQuantum(UnixSeconds now, bool anyRAOPUp)
{
    if (packetsSentCount == 0) {
        reanchor(now);
        forceImmediateSyncPacket = true;
        return Check::send;
    }
    const UnixSeconds ahead = streamAnchorUnixTime + elapsed() - now;
    const bool stalled = now - lastQuantumWallTime > kMaxDeviation;
    // For a while after a flush, a smaller lead is enough to drop a quantum. Dropping leaves the
    // counters as they are, so the wall clock catches up with the timeline.
    if (anyRAOPUp && !stalled && now < backlogWindowEnd && ahead > kBacklogTolerance)
        return Check::drop;
    if (!isOutOfStep(now))
        return Check::send;
    // With a receiver up, a lead without a stall is dropped, and a lag or a stall asks for a
    // flush. The anchor is not moved here in either case.
    if (anyRAOPUp)
        return !stalled && ahead > kMaxDeviation ? Check::drop : Check::flush;
    reanchor(now);
    return Check::reanchored;
}

bool RTPStreamClock::isSyncDue(std::uint64_t index, std::uint64_t sinceOpening)
{
    const bool opening = sinceOpening < kSyncInterval && sinceOpening % kOpeningSyncInterval == 0;
    return index % kSyncInterval == 0 || opening;
}

QuantumStamp RTPStreamClock::advance(UnixSeconds now, bool anyRAOPUp)
{
    QuantumStamp stamp;
    stamp.seq = seqNumber;
    stamp.rtpTimestamp = rtpTimestamp;
    stamp.index = packetsSentCount;
    stamp.playTime = streamAnchorUnixTime + elapsed();
    const bool forced = forceImmediateSyncPacket;
    stamp.isFirst = forced || stamp.index == 0;
    // A forced quantum opens a new run, so its distance from the opening is 0 and a sync is due
    // with it if a receiver is up.
    if (stamp.isFirst)
        openedAtIndex = stamp.index;
    stamp.sendsSync = anyRAOPUp && isSyncDue(stamp.index, stamp.index - openedAtIndex);

    lastQuantumWallTime = now;
    forceImmediateSyncPacket = false;
    // Wraps from 65535 to 0.
    seqNumber = static_cast<std::uint16_t>(seqNumber + 1);
    rtpTimestamp += kFramesPerQuantum;
    ++packetsSentCount;
    return stamp;
}

} // namespace tandrel
