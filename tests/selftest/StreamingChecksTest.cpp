/*
 * Feeds hand-built receiver snapshots to the streaming checks and to the drift measure, without
 * network or real time. Each channel check must first accept a clean stream; the table faults are
 * then applied one at a time to a fresh copy, so a refusal can be tied to a single change and to
 * the words of the detail line. A snapshot holds its packets twice, in a list for each kind and in
 * wireEvents in order of sending, and editing one copy does not reach the other.
 */
#include "selftest/StreamingChecks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using Snapshot = FakeRAOPServer::Snapshot;

constexpr double kT0 = 1'800'000'000.0; // wall time of the first packet
// One packet lasts about 7.98 ms, so 300 packets span about 2.39 s and 700 about 5.59 s.
constexpr double kPacketSec = 352.0 / 44100.0;

// A clean stream as a well-behaved sender leaves it: one OPTIONS, a 0x90 sync then 0x80 ones
// every 125 packets on a steady clock, a marker packet then ordinary ones, non-silent audio
// except where `silentBetween` says, and the given volume lines.
struct StreamBuilder {
    int packets = 600;
    std::vector<float> volumes;
    std::function<bool(double)> silentAt = [](double) { return false; };

    Snapshot build() const
    {
        Snapshot s;
        s.optionsCount = 1;
        for (float db : volumes)
            s.volumeUpdates.push_back({kT0, db});
        for (int i = 0; i < packets; ++i) {
            double wall = kT0 + i * kPacketSec;
            // The multiplication is unsigned, so timestamps wrap as RTP ones do. In the first
            // sync, 1000 - 11025 also goes below zero and wraps, which is defined for unsigned
            // values.
            std::uint32_t rtp = 1000u + 352u * i;
            // The sync goes out ahead of the audio packet with the same timestamp. With 300
            // packets it falls at 0, 125 and 250, which gives the three syncs that the calibration
            // faults index.
            if (i % 125 == 0) {
                SyncPacketRecord sync {wall, std::uint8_t(i == 0 ? 0x90 : 0x80), 0xD4, wall, rtp, rtp - 11025};
                s.syncPackets.push_back(sync);
                s.wireEvents.emplace_back(sync);
            }
            AudioPacketRecord audio {i, wall, 0x80, std::uint8_t(i == 0 ? 0xE0 : 0x60), std::uint16_t(i), rtp,
                silentAt(wall) ? 0 : 900};
            s.audioPackets.push_back(audio);
            s.wireEvents.emplace_back(audio);
        }
        return s;
    }
};

// Isolation ended 1 s into the stream; the post window starts 0.55 s later.
constexpr double kIsolationEnd = kT0 + 1.0;

Snapshot calibrationCycle()
{
    StreamBuilder builder;
    builder.packets = 300;
    builder.volumes = {-23.9f, -15.6f, -23.9f};
    return builder.build();
}

// Needs at least two syncs. Both copies of the record are changed, so a check sees the fault
// whichever one it reads.
void markSecondSync90(Snapshot& s)
{
    s.syncPackets[1].byte0 = 0x90;
    // The wall time identifies the twin record: both copies came from one double, so exact
    // comparison holds. get_if gives null for events of another kind.
    for (auto& event : s.wireEvents)
        if (auto* sync = std::get_if<SyncPacketRecord>(&event); sync && sync->wallTime == s.syncPackets[1].wallTime)
            sync->byte0 = 0x90;
}

// Needs more than 150 packets, which both cycles have. Only the audioPackets copy changes; its
// event in wireEvents keeps 0x60.
void markSecondMarker(Snapshot& s)
{
    s.audioPackets[150].byte1 = 0xE0;
}

TEST(CheckChannel, AcceptsACleanCycleAndNamesEachFault)
{
    CalibrationCycleContext context {std::nullopt, kIsolationEnd};
    auto clean = checkChannel(calibrationCycle(), "L", context);
    EXPECT_TRUE(clean.passed) << clean.debugLine;
    EXPECT_EQ(clean.debugLine, "");

    struct Fault {
        const char* what;
        std::function<void(Snapshot&, CalibrationCycleContext&)> apply;
        const char* shows; // a field of the detail line that tells the fault
    };
    // Doubles near 1.8e9 lie about 2.4e-7 apart, so adding 0.06 to an NTP time gives a step
    // slightly off 0.06. The drift case therefore expects the leading digits 0.0599999 and leaves
    // the end of the number open.
    std::vector<Fault> faults {
        {"a reconnect: second OPTIONS", [](Snapshot& s, auto&) { s.optionsCount = 2; }, " opts=2 "},
        {"a reset without FLUSH: second 0x90", [](Snapshot& s, auto&) { markSecondSync90(s); }, " sync90=2 "},
        {"a reset without FLUSH: second marker", [](Snapshot& s, auto&) { markSecondMarker(s); }, " markerE0=2 markerAt0=false "},
        {"a flush mid-stream", [](Snapshot& s, auto&) { s.flushEvents.push_back({kT0, 1, 2}); }, " flushes=1 "},
        {"the volume ends on the boost", [](Snapshot& s, auto&) { s.volumeUpdates.pop_back(); }, " vols=[-23.9, -15.6] "},
        {"no restore at all", [](Snapshot& s, auto&) { s.volumeUpdates.clear(); }, " vols=[] "},
        {"silent after isolation",
            [](Snapshot& s, auto&) {
                for (auto& p : s.audioPackets)
                    p.peakInt16 = p.wallTime >= kIsolationEnd + 0.55 ? 0 : p.peakInt16;
            },
            " postNZ=0.0\n"},
        {"too few packets", [](Snapshot& s, auto&) { s.audioPackets.resize(159); }, " aud=159 "},
        {"the start failed", [](Snapshot&, CalibrationCycleContext& c) { c.startError = Error {"RAOPSession", -3, "refused"}; },
            "err=RAOPSession -3: refused "},
        {"the clock drifts",
            [](Snapshot& s, auto&) { s.syncPackets[2].ntpUnix += 0.06; }, " maxDrift=0.0599999"},
    };
    for (const auto& fault : faults) {
        auto snapshot = calibrationCycle();
        auto faultyContext = context;
        fault.apply(snapshot, faultyContext);
        auto verdict = checkChannel(snapshot, "R", faultyContext);
        EXPECT_FALSE(verdict.passed) << fault.what;
        EXPECT_EQ(verdict.debugLine.rfind("DEBUG Test20[R]: err=", 0), 0u) << verdict.debugLine;
        EXPECT_NE(verdict.debugLine.find(fault.shows), std::string::npos) << fault.what << ": " << verdict.debugLine;
        EXPECT_EQ(verdict.debugLine.back(), '\n');
    }
}

TEST(CheckChannel, ARestoreSentTwiceStillPasses)
{
    auto snapshot = calibrationCycle();
    snapshot.volumeUpdates.push_back({kT0, -23.9f});
    EXPECT_TRUE(checkChannel(snapshot, "L", {std::nullopt, kIsolationEnd}).passed);
}

// A stream that paused once and was flushed: the FLUSH names the packet after it.
Snapshot flushedStream()
{
    // The events land at fixed places: sync 0, audio 1 to 25, flush 26, sync 27, audio 28 to 82.
    // The refusal table depends on this, both in its expected index lists and in std::get on
    // wireEvents[27], which throws if another kind stands there.
    Snapshot s;
    s.optionsCount = 1;
    auto addSync = [&](double wall, std::uint8_t byte0, std::uint32_t rtp) {
        SyncPacketRecord sync {wall, byte0, 0xD4, wall, rtp, rtp};
        s.syncPackets.push_back(sync);
        s.wireEvents.emplace_back(sync);
    };
    auto addAudio = [&](double wall, std::uint8_t byte1, std::uint16_t seq, std::uint32_t rtp) {
        AudioPacketRecord audio {int(s.audioPackets.size()), wall, 0x80, byte1, seq, rtp, 700};
        s.audioPackets.push_back(audio);
        s.wireEvents.emplace_back(audio);
    };
    addSync(kT0, 0x90, 1000);
    for (int i = 0; i < 25; ++i)
        addAudio(kT0 + i * 0.008, i == 0 ? 0xE0 : 0x60, std::uint16_t(i), 1000u + 352u * i);
    // Sequence numbers 0 to 24 are used up, so 25 is the next packet. The timestamp jumps from
    // 9448, the last one sent, to 60000, and the new sync and marker carry the same 60000.
    FlushEventRecord flush {kT0 + 0.9, 25, 60000};
    s.flushEvents.push_back(flush);
    s.wireEvents.emplace_back(flush);
    addSync(kT0 + 0.9, 0x90, 60000);
    for (int i = 0; i < 55; ++i)
        addAudio(kT0 + 0.9 + i * 0.008, i == 0 ? 0xE0 : 0x60, std::uint16_t(25 + i), 60000u + 352u * i);
    s.volumeUpdates = {{kT0, -20.0f}, {kT0 + 1.3, -21.5f}};
    return s;
}

TEST(CheckFlushChannel, AcceptsOneFlushAnnouncedByNewSyncAndMarker)
{
    auto verdict = checkFlushChannel(flushedStream(), "L", std::nullopt);
    EXPECT_TRUE(verdict.passed) << verdict.debugLine;
}

TEST(CheckFlushChannel, RefusesEachFault)
{
    struct Fault {
        const char* what;
        std::function<void(Snapshot&)> apply;
        const char* line; // the whole detail line, or its start
    };
    // The two count faults change only flushEvents and expect the complete short line, so a count
    // other than one is reported without the stream details.
    std::vector<Fault> faults {
        {"no flush", [](Snapshot& s) { s.flushEvents.clear(); }, "DEBUG Test21[R]: flushEvents.count=0\n"},
        {"a second flush", [](Snapshot& s) { s.flushEvents.push_back(s.flushEvents.front()); },
            "DEBUG Test21[R]: flushEvents.count=2\n"},
        {"RTP-Info names another packet",
            [](Snapshot& s) {
                // Both copies take the wrong number while the packet after the flush still has 25;
                // the mismatch with marker (28, 25, 60000) is the only fault.
                s.flushEvents[0].seq = 26;
                for (auto& e : s.wireEvents)
                    if (auto* f = std::get_if<FlushEventRecord>(&e))
                        f->seq = 26;
            },
            "DEBUG Test21[R]: err=nil flushIdx=26 sync90=[0, 27] markers=[(1, 0, 1000), (28, 25, 60000)] "
            "flushRTP=(26, 60000) vols=[-20.0, -21.5] dropped=0\n"},
        {"no new 0x90 after the flush",
            [](Snapshot& s) { std::get<SyncPacketRecord>(s.wireEvents[27]).byte0 = 0x80; }, "DEBUG Test21[R]: err=nil flushIdx=26 sync90=[0] "},
        {"no refreshed volume", [](Snapshot& s) { s.volumeUpdates.pop_back(); }, "DEBUG Test21[R]: err=nil flushIdx=26 "},
    };
    for (const auto& fault : faults) {
        auto snapshot = flushedStream();
        fault.apply(snapshot);
        auto verdict = checkFlushChannel(snapshot, "R", std::nullopt);
        EXPECT_FALSE(verdict.passed) << fault.what;
        EXPECT_EQ(verdict.debugLine.rfind(fault.line, 0), 0u) << fault.what << ": " << verdict.debugLine;
    }
    // The stream itself is clean here, so the start error alone must cause the refusal.
    auto failedStart = checkFlushChannel(flushedStream(), "L", Error {"AirPlayTransmitter", -1, "no speaker"});
    EXPECT_FALSE(failedStart.passed);
}

// The long cycle: probe at 1 s, quiet tail from 1 s + 0.9 s to isolation end at 3.5 s.
constexpr double kProbeStart = kT0 + 1.0;
constexpr double kQuietOffset = 0.9;
constexpr double kLongIsolationEnd = kT0 + 3.5;

Snapshot longCycle()
{
    StreamBuilder builder;
    builder.packets = 700;
    builder.volumes = {-26.0f, -15.6f, -22.5f};
    // Silence stops 50 ms before isolation ends: peaks are 0 from 1.9 s to 3.45 s and 900 again
    // after that. The clean case passing shows that this margin is accepted.
    builder.silentAt = [](double wall) { return wall >= kProbeStart + kQuietOffset && wall <= kLongIsolationEnd - 0.05; };
    return builder.build();
}

LongCycleContext longContext()
{
    LongCycleContext context;
    context.startCompleted = true;
    context.probeEmitted = true;
    context.nonSilentPreCount = 40;
    context.probeStart = kProbeStart;
    context.isolationEnd = kLongIsolationEnd;
    context.quietTailOffsetSec = kQuietOffset;
    return context;
}

TEST(CheckLongChannel, AcceptsACleanCycleAndRefusesEachFault)
{
    auto clean = checkLongChannel(longCycle(), "L", longContext());
    EXPECT_TRUE(clean.passed) << clean.debugLine;

    struct Fault {
        const char* what;
        std::function<void(Snapshot&, LongCycleContext&)> apply;
        const char* shows;
    };
    std::vector<Fault> faults {
        {"captured audio leaks into the quiet tail",
            [](Snapshot& s, auto&) {
                // The 20 ms span catches packets 314 and 315, at about 2.506 s and 2.514 s. Two
                // packets with a peak of 2, against 900 for normal audio, are enough to break the
                // quiet tail.
                for (auto& p : s.audioPackets)
                    if (p.wallTime > kProbeStart + 1.5 && p.wallTime < kProbeStart + 1.52)
                        p.peakInt16 = 2;
            },
            " quietOK=false "},
        {"the start never completed", [](Snapshot&, LongCycleContext& c) { c.startCompleted = false; }, "comp=false "},
        {"the probe never played", [](Snapshot&, LongCycleContext& c) { c.probeEmitted = false; }, " probeEmitted=false "},
        {"the tap was rebuilt", [](Snapshot&, LongCycleContext& c) { c.reconfigCount = 1; }, " reconfig=1 "},
        {"too little audio before", [](Snapshot&, LongCycleContext& c) { c.nonSilentPreCount = 29; }, " preNZ=29 "},
        {"the first volume was not sent", [](Snapshot& s, auto&) { s.volumeUpdates.erase(s.volumeUpdates.begin()); },
            " vols=[-15.6, -22.5] "},
        {"a second OPTIONS", [](Snapshot& s, auto&) { s.optionsCount = 2; }, " opts=2 "},
        {"a second marker", [](Snapshot& s, auto&) { markSecondMarker(s); }, " markerE0=2 "},
    };
    for (const auto& fault : faults) {
        auto snapshot = longCycle();
        auto context = longContext();
        fault.apply(snapshot, context);
        auto verdict = checkLongChannel(snapshot, "R", context);
        EXPECT_FALSE(verdict.passed) << fault.what;
        EXPECT_EQ(verdict.debugLine.rfind("DEBUG Test22[R]: comp=", 0), 0u) << verdict.debugLine;
        EXPECT_NE(verdict.debugLine.find(fault.shows), std::string::npos) << fault.what << ": " << verdict.debugLine;
    }
}

TEST(StreamingMeasures, DriftNeedsTwoSyncsAndFollowsTheRTPWrap)
{
    Snapshot s;
    EXPECT_EQ(maxSyncDrift(s), 0.0);
    s.syncPackets.push_back({0, 0x90, 0xD4, 100.0, 0xFFFFFF00u, 0});
    EXPECT_EQ(maxSyncDrift(s), 0.0);
    // 44100 samples later across the wrap, one second later on the NTP clock: no drift.
    s.syncPackets.push_back({0, 0x80, 0xD4, 101.0, 0xFFFFFF00u + 44100u, 0});
    // 0xFFFFFF00 + 44100 wraps to 43844; the difference has to be taken in unsigned 32 bits to
    // give back 44100 samples, or 1 s.
    EXPECT_NEAR(maxSyncDrift(s), 0.0, 1e-9);
    // From the first sync, 88200 samples are 2 s but the NTP time moved 2.25 s, hence 0.25.
    s.syncPackets.push_back({0, 0x80, 0xD4, 102.25, 0xFFFFFF00u + 88200u, 0});
    EXPECT_NEAR(maxSyncDrift(s), 0.25, 1e-9);

    EXPECT_FALSE(isMarkerAtStartOnly(Snapshot {}));
}

} // namespace
} // namespace tandrel
