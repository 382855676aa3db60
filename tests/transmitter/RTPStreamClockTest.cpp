#include "transmitter/RTPStreamClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tandrel {
namespace {

constexpr double kQuantumSeconds = 352.0 / 44100.0;
// A whole second well inside the current NTP era, exactly representable.
constexpr UnixSeconds kStart { 1'765'000'000.0 };

UnixSeconds at(double secondsAfterStart)
{
    return kStart + UnixSeconds(secondsAfterStart);
}

TEST(UnixToNTP64, SplitsSecondsAndFraction)
{
    struct Case {
        double seconds;
        std::uint64_t ntp;
    };
    const Case cases[] = {
        { 0.0, 2208988800ull << 32 },
        { 0.5, (2208988800ull << 32) | 2147483648ull },
        { 0.25, (2208988800ull << 32) | 1073741824ull },
        { -2208988800.0, 0 }, // 1900 itself
        { -2208988800.5, 0 }, // half a second before 1900: no unsigned fraction, the unknown time
        // 7 February 2036: the seconds field wraps into the next era.
        { 4294967296.0 - 2208988800.0 + 5.0, 5ull << 32 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unixToNTP64(c.seconds), c.ntp) << c.seconds;
}

TEST(UnixToNTP64, RejectsTimesOutsideTheNTPRange)
{
    for (double seconds : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -2208988801.0, 1e30 })
        EXPECT_EQ(unixToNTP64(seconds), 0u) << seconds;
}

// Runs quanta at the nominal rate from `from`, returning what each was stamped with.
std::vector<QuantumStamp> sendRegularly(RTPStreamClock& clock, int count, double from, bool anyRAOPUp = true)
{
    std::vector<QuantumStamp> stamps;
    for (int i = 0; i < count; ++i) {
        const UnixSeconds now = at(from + i * kQuantumSeconds);
        EXPECT_EQ(clock.checkQuantum(now, anyRAOPUp), RTPStreamClock::Check::send) << "quantum " << i;
        stamps.push_back(clock.advance(now, anyRAOPUp));
    }
    return stamps;
}

TEST(RTPStreamClock, FirstQuantumOpensTheStreamAtNow)
{
    RTPStreamClock clock;
    clock.restart();
    const auto stamps = sendRegularly(clock, 2, 0);

    EXPECT_EQ(stamps[0].seq, 1);
    EXPECT_EQ(stamps[0].rtpTimestamp, 88200u);
    EXPECT_TRUE(stamps[0].isFirst);
    EXPECT_TRUE(stamps[0].sendsSync);
    EXPECT_EQ(stamps[0].playTime, kStart); // RTP 88200 maps to the wall time of the first quantum
    EXPECT_EQ(clock.streamAnchorUnixTime, kStart);

    EXPECT_EQ(stamps[1].seq, 2);
    EXPECT_EQ(stamps[1].rtpTimestamp, 88552u);
    EXPECT_FALSE(stamps[1].isFirst);
    EXPECT_FALSE(stamps[1].sendsSync);
    EXPECT_NEAR((stamps[1].playTime - kStart).count(), kQuantumSeconds, 1e-6);
}

// Every 8 quanta through the stream's first second, so that a receiver whose first timing exchange
// completes after the first sync soon gets another; then every 125.
TEST(RTPStreamClock, SyncEvery8QuantaInTheFirstSecondThenEvery125AndTelemetryEvery250)
{
    RTPStreamClock clock;
    clock.restart();
    const auto stamps = sendRegularly(clock, 1251, 0);

    std::vector<std::uint64_t> syncs, firsts, telemetry, progress;
    for (const auto& stamp : stamps) {
        if (stamp.sendsSync)
            syncs.push_back(stamp.index);
        if (stamp.isFirst)
            firsts.push_back(stamp.index);
        if (stamp.publishesTelemetry())
            telemetry.push_back(stamp.index);
        if (stamp.logsProgress())
            progress.push_back(stamp.index);
    }
    EXPECT_EQ(syncs,
        (std::vector<std::uint64_t> { 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 125, 250, 375,
            500, 625, 750, 875, 1000, 1125, 1250 }));
    EXPECT_EQ(firsts, (std::vector<std::uint64_t> { 0 }));
    EXPECT_EQ(telemetry, (std::vector<std::uint64_t> { 0, 250, 500, 750, 1000, 1250 }));
    EXPECT_EQ(progress, (std::vector<std::uint64_t> { 250, 1250 }));
    EXPECT_EQ(stamps[1250].rtpTimestamp, 88200u + 1250u * 352u);
}

TEST(RTPStreamClock, LocalSidesOnlyNeverSendSync)
{
    RTPStreamClock clock;
    clock.restart();
    const auto stamps = sendRegularly(clock, 126, 0, /*anyRAOPUp=*/false);
    EXPECT_TRUE(stamps[0].isFirst);
    for (const auto& stamp : stamps)
        EXPECT_FALSE(stamp.sendsSync) << stamp.index;
}

// The gap between two quanta, and what the clock makes of it with and without a receiver.
TEST(RTPStreamClock, StallRuleIsStrictlyAboveHalfASecond)
{
    struct Case {
        double gap;
        bool anyRAOPUp;
        RTPStreamClock::Check expected;
    };
    const Case cases[] = {
        { 0.5, true, RTPStreamClock::Check::send },
        { 0.5 + 1e-6, true, RTPStreamClock::Check::flush },
        { 0.6, true, RTPStreamClock::Check::flush },
        { 0.6, false, RTPStreamClock::Check::reanchored }, // local only: silently
        { 5.0, false, RTPStreamClock::Check::reanchored },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap << " raop " << c.anyRAOPUp);
        RTPStreamClock clock;
        clock.restart();
        sendRegularly(clock, 10, 0, c.anyRAOPUp);
        const RTPStreamClock before = clock;
        const UnixSeconds now = clock.lastQuantumWallTime + UnixSeconds(c.gap);

        ASSERT_EQ(clock.checkQuantum(now, c.anyRAOPUp), c.expected);
        if (c.expected == RTPStreamClock::Check::flush) {
            // The quantum is dropped: nothing moves until the flush re-anchors.
            EXPECT_EQ(clock.seqNumber, before.seqNumber);
            EXPECT_EQ(clock.rtpTimestamp, before.rtpTimestamp);
            EXPECT_EQ(clock.streamAnchorUnixTime, before.streamAnchorUnixTime);
        } else {
            const auto stamp = clock.advance(now, c.anyRAOPUp);
            EXPECT_EQ(stamp.seq, before.seqNumber);
            EXPECT_FALSE(stamp.isFirst);
            if (c.gap > 0.5) // re-anchored: the late quantum plays now
                EXPECT_NEAR((stamp.playTime - now).count(), 0, 1e-6);
            else
                EXPECT_EQ(clock.streamAnchorUnixTime, before.streamAnchorUnixTime);
        }
    }
}

// Drift between the RTP position and the wall clock, with no stall: the anchor is at kStart and
// one second of audio (44100 samples) has been sent, so the next packet is due at kStart + 1 s.
TEST(RTPStreamClock, DriftRuleIsStrictlyAboveHalfASecondEitherWay)
{
    struct Case {
        double now; // after kStart
        bool outOfStep;
        RTPStreamClock::Check check;
    };
    const Case cases[] = {
        { 1.0, false, RTPStreamClock::Check::send },
        { 1.5, false, RTPStreamClock::Check::send }, // exactly 0.5 s behind
        { 1.5 + 1e-6, true, RTPStreamClock::Check::flush },
        { 0.5, false, RTPStreamClock::Check::send }, // exactly 0.5 s ahead
        { 0.5 - 1e-6, true, RTPStreamClock::Check::drop }, // a backlog: dropped, not flushed
    };
    for (const auto& c : cases) {
        RTPStreamClock clock;
        clock.restart();
        clock.packetsSentCount = 125;
        clock.rtpTimestamp = RTPStreamClock::kInitialRTP + 44100;
        clock.streamAnchorUnixTime = kStart;
        clock.lastQuantumWallTime = at(c.now) - UnixSeconds(0.1);
        const RTPStreamClock before = clock;
        EXPECT_EQ(clock.isOutOfStep(at(c.now)), c.outOfStep) << c.now;
        EXPECT_EQ(clock.checkQuantum(at(c.now), true), c.check) << c.now;
        EXPECT_EQ(clock.rtpTimestamp, before.rtpTimestamp) << c.now;
        EXPECT_EQ(clock.streamAnchorUnixTime, before.streamAnchorUnixTime) << c.now;
    }
}

// A capture frozen 3.5 s delivers what it held at once when it resumes: the first quantum finds
// the stall and flushes, the rest of the burst comes after the flush re-anchored. No more of it
// than a capture's batch goes out ahead of the clock, the rest is dropped; the live quanta then
// go on, batches of five included: one flush.
TEST(RTPStreamClock, AStallsBacklogIsDroppedAfterItsFlushNotFlushedAgain)
{
    RTPStreamClock clock;
    clock.restart();
    sendRegularly(clock, 10, 0);
    const double resumed = 9 * kQuantumSeconds + 3.5;
    ASSERT_EQ(clock.checkQuantum(at(resumed), true), RTPStreamClock::Check::flush);
    clock.anchorAfterFlush(at(resumed + 0.005));

    const int backlog = static_cast<int>(3.5 / kQuantumSeconds);
    int sent = 0;
    for (int i = 0; i < backlog; ++i) {
        const UnixSeconds now = at(resumed + 0.005 + i * 1e-5);
        const auto check = clock.checkQuantum(now, true);
        ASSERT_NE(check, RTPStreamClock::Check::flush) << "backlog quantum " << i;
        if (check == RTPStreamClock::Check::send) {
            clock.advance(now, true);
            ++sent;
        }
    }
    // The first in step, then while no more than 50 ms ahead of the clock: 7 quanta.
    EXPECT_EQ(sent, 7);
    for (int batch = 0; batch < 50; ++batch) {
        const UnixSeconds now = at(resumed + 0.1 + batch * 5 * kQuantumSeconds);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(clock.checkQuantum(now, true), RTPStreamClock::Check::send) << "batch " << batch;
            clock.advance(now, true);
        }
    }
}

TEST(RTPStreamClock, SlowQuantaBelowTheStallLimitStillFlushOnDrift)
{
    RTPStreamClock clock;
    clock.restart();
    sendRegularly(clock, 1, 0);
    // Each gap is 0.4 s (no stall) but only 8 ms of audio goes out per quantum.
    ASSERT_EQ(clock.checkQuantum(at(0.4), true), RTPStreamClock::Check::send);
    clock.advance(at(0.4), true);
    EXPECT_EQ(clock.checkQuantum(at(0.8), true), RTPStreamClock::Check::flush);
}

TEST(RTPStreamClock, FlushResumesAtTheSamePositionWithFirstMarkedPackets)
{
    RTPStreamClock clock;
    clock.restart();
    sendRegularly(clock, 300, 0);
    const std::uint16_t seq = clock.seqNumber;
    const std::uint32_t rtp = clock.rtpTimestamp;
    const UnixSeconds late = clock.lastQuantumWallTime + UnixSeconds(0.6);
    ASSERT_EQ(clock.checkQuantum(late, true), RTPStreamClock::Check::flush);

    const UnixSeconds flushed = late + UnixSeconds(0.05);
    clock.anchorAfterFlush(flushed);
    const UnixSeconds next = flushed + UnixSeconds(0.002);
    ASSERT_EQ(clock.checkQuantum(next, true), RTPStreamClock::Check::send);
    const auto stamp = clock.advance(next, true);
    EXPECT_EQ(stamp.seq, seq);
    EXPECT_EQ(stamp.rtpTimestamp, rtp);
    EXPECT_TRUE(stamp.isFirst);
    EXPECT_TRUE(stamp.sendsSync); // index 300 is no multiple of 125: sent because it was forced
    EXPECT_EQ(stamp.playTime, flushed);

    // The second after the restart gets the opening schedule again, counted from the restart.
    std::vector<std::uint64_t> syncs;
    for (const auto& later : sendRegularly(clock, 200, (next - kStart).count() + kQuantumSeconds)) {
        EXPECT_FALSE(later.isFirst);
        if (later.sendsSync)
            syncs.push_back(later.index);
    }
    EXPECT_EQ(syncs,
        (std::vector<std::uint64_t> {
            308, 316, 324, 332, 340, 348, 356, 364, 372, 375, 380, 388, 396, 404, 412, 420, 500 }));
}

// Pins the wrapping difference: a signed or floating one would see a jump of 27 hours at the
// wrap and flush.
TEST(RTPStreamClock, SequenceAndTimestampWrapWithoutAJump)
{
    RTPStreamClock clock;
    clock.restart();
    clock.seqNumber = 65534;
    clock.rtpTimestamp = 0xFFFF'FE00u; // 512 samples before the wrap
    const auto stamps = sendRegularly(clock, 4, 0);

    EXPECT_EQ(stamps[1].seq, 65535);
    EXPECT_EQ(stamps[2].seq, 0);
    EXPECT_EQ(stamps[3].seq, 1);
    EXPECT_EQ(stamps[1].rtpTimestamp, 0xFFFF'FF60u);
    EXPECT_EQ(stamps[2].rtpTimestamp, 0xC0u);
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_NEAR((stamps[i].playTime - stamps[i - 1].playTime).count(), kQuantumSeconds, 1e-6) << i;
    EXPECT_FALSE(clock.isOutOfStep(at(4 * kQuantumSeconds)));
}

} // namespace
} // namespace tandrel
