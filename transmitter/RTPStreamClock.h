#pragma once

#include "platform/clock/WallClock.h"

#include <chrono>
#include <cstdint>

namespace tandrel {

// Seconds since 1970 on the wall clock, the unit in which the stream is anchored.
using UnixSeconds = std::chrono::duration<double>;

inline UnixSeconds unixSeconds(WallTime time)
{
    return std::chrono::duration_cast<UnixSeconds>(time.time_since_epoch());
}

// The NTP form of a wall time: seconds since 1900 in the high 32 bits, the fraction times 2^32
// in the low 32. A time that is not finite or lies outside the NTP era maps to 0, the NTP
// "unknown time", instead of an undefined conversion.
std::uint64_t unixToNTP64(double secondsSince1970);

// How one quantum goes out: the sequence number and RTP timestamp that both sides carry, and
// whether its packets open the stream (first-marked) and bring a sync packet along.
struct QuantumStamp {
    std::uint16_t seq = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint64_t index = 0; // quanta sent before this one (N)
    bool isFirst = false; // sync and audio packets marked first
    bool sendsSync = false; // due to every RAOP side
    UnixSeconds playTime {}; // wall time at which `rtpTimestamp` plays

    // Telemetry reaches the main thread every 250 quanta, counting the first.
    bool publishesTelemetry() const { return index % 250 == 0; }
    // The progress line: at quantum 250, then every 1250.
    bool logsProgress() const { return index == 250 || (index != 0 && index % 1250 == 0); }
};

// The shared RTP clock of the pair, tied to the wall clock. A plain value without a lock of its
// own: the transmitter guards it with its `lock`.
//
// The anchor is the wall time at which RTP 88200 (the first quantum, behind its pre-roll) plays,
// so the next packet is expected at anchor + elapsed, elapsed = (rtpTimestamp - 88200, wrapping)
// / 44100 s.
// Drift = now - expected; drift > 0: the sender fell behind the anchor (a stall), drift < 0: it ran
// ahead. Example: 250 quanta after the anchor (elapsed 1.995 s) a quantum arriving 2.6 s after the
// anchor has drift 0.605 s > 0.5 s and the stream is flushed and re-anchored.
struct RTPStreamClock {
    static constexpr std::uint16_t kInitialSeq = 1;
    static constexpr std::uint32_t kInitialRTP = 88200;
    static constexpr std::uint32_t kFramesPerQuantum = 352;
    static constexpr double kSampleRate = 44100;
    static constexpr std::uint32_t kLatencySamples = 44100; // one second, told in every sync packet
    static constexpr std::uint64_t kSyncInterval = 125; // quanta, about 1 s
    // For the first kSyncInterval quanta after first-marked packets, a sync every this many quanta
    // (about 64 ms). A receiver takes no sync packet before its first timing exchange with us has
    // completed, and that exchange starts only at RECORD: the first sync of a stream, sent right
    // after it, is usually ignored. The next one on the 1 s schedule would arrive barely before the
    // first packet is due (a stock receiver allows the latency plus 0.25 s); arriving any later,
    // the receiver drops the first half second of the stream.
    static constexpr std::uint64_t kOpeningSyncInterval = 8;
    static constexpr UnixSeconds kMaxDeviation { 0.5 }; // exceeded strictly before a flush
    // How far ahead quanta may come right after a flush: a capture's batch of quanta, not its backlog.
    static constexpr UnixSeconds kBacklogTolerance { 0.05 };
    static constexpr UnixSeconds kBacklogWindow { 1.0 };

    std::uint16_t seqNumber = kInitialSeq; // of the next audio packet; wraps
    std::uint32_t rtpTimestamp = kInitialRTP; // of the next audio packet; wraps
    std::uint64_t packetsSentCount = 0;
    UnixSeconds streamAnchorUnixTime {}; // 0: not anchored yet
    UnixSeconds lastQuantumWallTime {}; // 0: nothing sent yet
    bool forceImmediateSyncPacket = false; // the next quantum opens with first-marked packets
    UnixSeconds backlogWindowEnd {}; // a flush's re-anchoring plus kBacklogWindow
    std::uint64_t openedAtIndex = 0; // index of the last first-marked quantum

    // A new stream: the first packet carries seq 1 and RTP 88200 and is marked first.
    void restart();

    // Time the stream has played up to the next packet.
    UnixSeconds elapsed() const;
    // The sender stalled (more than 0.5 s since the last quantum) or the RTP clock and the wall
    // clock differ by more than 0.5 s. Never before the first quantum.
    bool isOutOfStep(UnixSeconds now) const;
    // RTP of the next packet plays at `now`.
    void reanchor(UnixSeconds now);
    // After a flush: the next packet plays now, opens with first-marked packets, and the gap that
    // the flush took is not counted as a stall.
    void anchorAfterFlush(UnixSeconds now);

    enum class Check {
        send, // go on with this quantum
        flush, // out of step with a receiver up: drop this quantum and flush at (seq, rtp)
        drop, // ahead of the clock with a receiver up: drop this quantum, nothing moves
        reanchored, // out of step with local sides only: re-anchored at now, go on with this quantum
    };
    // The clock check of one quantum. Anchors the first quantum. A quantum ahead of the clock is
    // audio captured earlier that comes late: a stalled capture delivers what it held at once
    // when it resumes, after the flush that its first quantum caused. Sent, it would play late
    // and leave the stream that far behind the receivers' clocks; flushed, it would cut the
    // stream again: so it is dropped, more than kBacklogTolerance ahead in the second after a
    // flush, more than 0.5 s at any time. Out of step with local sides only, re-anchors silently
    // (a local device has no position to flush).
    Check checkQuantum(UnixSeconds now, bool anyRAOPUp);
    // Whether quantum `index` brings a sync packet, `sinceOpening` quanta after the last
    // first-marked one (0: it is first-marked itself, and always brings one).
    static bool isSyncDue(std::uint64_t index, std::uint64_t sinceOpening);
    // Stamps the quantum that passed the check and advances the clock by one quantum.
    QuantumStamp advance(UnixSeconds now, bool anyRAOPUp);
};

} // namespace tandrel
